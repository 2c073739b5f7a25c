/*
 * Lets the operator choose the jingles, track count and hook length of a teaser and previews the
 * result. Each edit runs previewTeaserContents, which copies the whole form into m_settings, asks
 * the callback for the upcoming tracks and lists the plan made from both. The build itself is only
 * requested by signal, and a flag keeps the dialog open while it runs.
 */
#include "TeaserDialog.h"

#include "Teaser.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <utility>

TeaserDialog::TeaserDialog(const TeaserSettings& settings, UpcomingTracks upcoming, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_upcoming(std::move(upcoming))
{
    setWindowTitle(QStringLiteral("Add teaser"));
    setMinimumWidth(480);
    buildWidgets();
    // Reads all the input fields, so it must follow buildWidgets. The change signals are connected
    // after it, so filling the form does not trigger a preview for each field.
    previewTeaserContents();

    for (QLineEdit* edit : {m_startEdit, m_transitionEdit, m_endEdit})
        connect(edit, &QLineEdit::textChanged, this, &TeaserDialog::previewTeaserContents);
    for (QSpinBox* spin : {m_maxTracksSpin, m_hookSpin})
        connect(spin, &QSpinBox::valueChanged, this, &TeaserDialog::previewTeaserContents);
}

void TeaserDialog::buildWidgets()
{
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral(
        "Builds a teaser from the tracks coming up next: an optional start jingle, a hook from each track "
        "separated by an optional transition, and an optional ending jingle."));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    m_grid = new QGridLayout;
    addJinglePicker(QStringLiteral("Start jingle:"), m_startEdit, m_settings.startJingle);
    addJinglePicker(QStringLiteral("Transition:"), m_transitionEdit, m_settings.transitionJingle);
    addJinglePicker(QStringLiteral("Ending jingle:"), m_endEdit, m_settings.endJingle);

    m_maxTracksSpin = new QSpinBox;
    m_maxTracksSpin->setRange(1, 10);
    m_maxTracksSpin->setValue(m_settings.maxTracks);
    m_grid->addWidget(new QLabel(QStringLiteral("Tracks to feature:")), m_gridRows, 0);
    // The row counter moves on only here, after the label has used the same row; the hook length
    // below follows the same pattern.
    m_grid->addWidget(m_maxTracksSpin, m_gridRows++, 1);

    m_hookSpin = new QSpinBox;
    m_hookSpin->setRange(1, 20);
    m_hookSpin->setSuffix(QStringLiteral(" sec"));
    // Whole seconds only: 7500 ms shows as 7, and the first preview writes 7000 back into
    // m_settings. Anything under a second is raised to 1 by the range.
    m_hookSpin->setValue(m_settings.autoHookMs / 1000);
    m_hookSpin->setToolTip(
        QStringLiteral("Used when a track has no Hook In/Out marks. The manual limits hooks to under 21 seconds."));
    m_grid->addWidget(new QLabel(QStringLiteral("AutoHook length:")), m_gridRows, 0);
    m_grid->addWidget(m_hookSpin, m_gridRows++, 1);
    layout->addLayout(m_grid);

    layout->addWidget(new QLabel(QStringLiteral("Teaser contents:")));
    m_contents = new QListWidget;
    m_contents->setMaximumHeight(140);
    layout->addWidget(m_contents);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_buildButton = new QPushButton(QStringLiteral("Build and insert"));
    m_buildButton->setDefault(true);
    connect(m_buildButton, &QPushButton::clicked, this, &TeaserDialog::buildRequested);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"));
    connect(m_cancelButton, &QPushButton::clicked, this, &TeaserDialog::reject);
    buttons->addWidget(m_buildButton);
    buttons->addWidget(m_cancelButton);
    layout->addLayout(buttons);
}

// Takes the member pointer by reference because it creates the field and stores it there, then
// uses up one grid row.
void TeaserDialog::addJinglePicker(const QString& label, QLineEdit*& edit, const QString& path)
{
    edit = new QLineEdit(path);
    edit->setPlaceholderText(QStringLiteral("(none)"));
    auto* browse = new QPushButton(QStringLiteral("..."));
    browse->setMaximumWidth(32);
    // The button keeps its own copy of the pointer, tying it to this field.
    QLineEdit* target = edit;
    connect(browse, &QPushButton::clicked, this, [this, target] { chooseJingleFile(target); });

    m_grid->addWidget(new QLabel(label), m_gridRows, 0);
    m_grid->addWidget(edit, m_gridRows, 1);
    m_grid->addWidget(browse, m_gridRows, 2);
    ++m_gridRows;
}

void TeaserDialog::chooseJingleFile(QLineEdit* edit)
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Jingle"), QString(),
                                                      QStringLiteral("Audio (*.mp3 *.wav *.flac *.ogg *.m4a)"));
    // Cancelling gives an empty path and leaves the field alone. A new path changes the text,
    // which in turn refreshes the preview.
    if (!path.isEmpty())
        edit->setText(path);
}

void TeaserDialog::previewTeaserContents()
{
    m_settings.startJingle = m_startEdit->text().trimmed();
    m_settings.transitionJingle = m_transitionEdit->text().trimmed();
    m_settings.endJingle = m_endEdit->text().trimmed();
    m_settings.maxTracks = m_maxTracksSpin->value();
    m_settings.autoHookMs = m_hookSpin->value() * 1000;

    m_contents->clear();
    // Fetched anew for each preview, so a playlist change shows up at the next edit. Calling an
    // empty std::function would throw; without a callback the plan is built from no tracks.
    const QList<Track> upcoming = m_upcoming ? m_upcoming() : QList<Track>();
    m_contents->addItems(Teaser::previewLines(Teaser::buildPlan(upcoming, m_settings)));
}

void TeaserDialog::setBuilding(bool building)
{
    // The disabled buttons do not cover Escape or the window's close control; those go through
    // reject, which relies on this flag. It has to be cleared again before the dialog can be
    // cancelled.
    m_building = building;
    m_buildButton->setEnabled(!building);
    m_cancelButton->setEnabled(!building);
}

void TeaserDialog::reject()
{
    // The build runs inside this dialog's event loop; the dialog closes
    // once it has ended.
    if (m_building)
        return;
    QDialog::reject();
}
