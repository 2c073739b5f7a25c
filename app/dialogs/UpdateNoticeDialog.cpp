/*
 * Builds a modest notice from one UpdateInfo, copied into the dialog when it is constructed. The
 * details go into a vertical layout first and the row of buttons follows, so the order of the two
 * calls is the order on screen. Optional parts are left out when their text is empty, so no blank
 * rows appear. The buttons read the stored copy when clicked and pass its values on as signals;
 * only "Later" ends the dialog from here.
 */
#include "UpdateNoticeDialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int notesMaximumHeight = 140;
constexpr int noticeMinimumWidth = 420;

QLabel* plainLabel(const QString& text)
{
    // The format is set explicitly because a QLabel otherwise guesses from the text and would
    // render anything that looks like HTML as rich text.
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

UpdateNoticeDialog::UpdateNoticeDialog(const UpdateInfo& info, QWidget* parent)
    : QDialog(parent)
    , m_info(info)
{
    setWindowTitle(QStringLiteral("Update available"));
    setMinimumWidth(noticeMinimumWidth);
    auto* layout = new QVBoxLayout(this);
    addDetails(layout);
    addButtons(layout);
}

void UpdateNoticeDialog::addDetails(QVBoxLayout* layout)
{
    auto* heading = new QLabel(m_info.headingHtml());
    heading->setTextFormat(Qt::RichText);
    heading->setObjectName(QStringLiteral("heading"));
    layout->addWidget(heading);

    layout->addWidget(
        plainLabel(QStringLiteral("You are running ") + QCoreApplication::applicationVersion() + QLatin1Char('.')));

    if (!m_info.releaseDate.isEmpty())
        layout->addWidget(plainLabel(QStringLiteral("Released ") + m_info.releaseDate));

    if (!m_info.notes.isEmpty()) {
        auto* notes = new QPlainTextEdit;
        notes->setReadOnly(true);
        // setPlainText keeps markup in the notes as literal characters. Long notes scroll within
        // the height limit instead of stretching the dialog.
        notes->setPlainText(m_info.notes);
        notes->setMaximumHeight(notesMaximumHeight);
        layout->addWidget(notes);
    }

    const QString notesLink = m_info.releaseNotesLinkHtml();
    if (!notesLink.isEmpty()) {
        auto* link = new QLabel(notesLink);
        link->setTextFormat(Qt::RichText);
        link->setTextInteractionFlags(Qt::TextBrowserInteraction);
        link->setOpenExternalLinks(true);
        link->setObjectName(QStringLiteral("notesLink"));
        layout->addWidget(link);
    }
}

void UpdateNoticeDialog::addButtons(QVBoxLayout* layout)
{
    auto* row = new QHBoxLayout;
    // A critical update gets no skip button. The stretch below is added either way, so the other
    // two buttons stay at the right.
    if (!m_info.critical) {
        auto* skip = new QPushButton(QStringLiteral("Skip This Version"));
        // Push buttons in a dialog are auto-default unless told otherwise. With that off here and
        // on "Later", Enter goes to "Download…" even when one of these two has the focus.
        skip->setAutoDefault(false);
        connect(skip, &QPushButton::clicked, this, [this] { emit skipRequested(m_info.version); });
        row->addWidget(skip);
    }
    row->addStretch(1);

    auto* later = new QPushButton(QStringLiteral("Later"));
    later->setAutoDefault(false);
    connect(later, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(later);

    auto* download = new QPushButton(QStringLiteral("Download\u2026"));
    download->setDefault(true);
    connect(download, &QPushButton::clicked, this, [this] { emit downloadRequested(m_info.downloadUrl); });
    row->addWidget(download);

    layout->addLayout(row);
}
