/*
 * Builds the form for the now-playing text file and moves its values between the widgets and
 * NowPlayingFile records. The constructor loads the stored record and fills the widgets from it,
 * so the page has no separate load step. From then on the widgets hold the unsaved state: edits to
 * the format, length limit or padding redraw the preview through a throwaway record, and nothing
 * is stored until save() builds a fresh record from the widgets. A refused path is replaced there
 * by the stored one and reported in the caller's problem list.
 */
#include "NowPlayingPage.h"

#include "NowPlayingFile.h"
#include "PageWidgets.h"
#include "Track.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

NowPlayingPage::NowPlayingPage(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageWidgets::title(QStringLiteral("Now playing file"), this));
    layout->addWidget(PageWidgets::note(QStringLiteral("Writes the current track to a text file for RDS encoders, web "
                                                       "widgets or overlays. The file is written atomically, so a "
                                                       "reader never sees a half-written line."),
                                        this));
    // Read once, here: settings changed elsewhere while the page exists do not reach its widgets.
    const NowPlayingFile stored = NowPlayingFile::load();

    m_enabled = new QCheckBox(QStringLiteral("Write a now-playing file"), this);
    m_enabled->setObjectName(QStringLiteral("nowPlayingEnabled"));
    m_enabled->setChecked(stored.enabled);
    layout->addWidget(m_enabled);

    auto* grid = new QGridLayout;
    m_path = new QLineEdit(stored.path, this);
    m_path->setObjectName(QStringLiteral("nowPlayingPath"));
    m_path->setPlaceholderText(QStringLiteral("e.g. /home/radio/rds/nowplaying.txt"));
    auto* browse = new QPushButton(QStringLiteral("Browse…"), this);
    browse->setObjectName(QStringLiteral("nowPlayingBrowse"));
    grid->addWidget(new QLabel(QStringLiteral("File:"), this), 0, 0);
    grid->addWidget(m_path, 0, 1);
    grid->addWidget(browse, 0, 2);

    m_format = new QLineEdit(stored.format, this);
    m_format->setObjectName(QStringLiteral("nowPlayingFormat"));
    m_format->setToolTip(
        QStringLiteral("%artist% %title% %album% %genre% %year% %comment% %filename% %duration% %time% %date%"));
    grid->addWidget(new QLabel(QStringLiteral("Format:"), this), 1, 0);
    grid->addWidget(m_format, 1, 1, 1, 2);

    m_maxLength = new QSpinBox(this);
    m_maxLength->setObjectName(QStringLiteral("nowPlayingMaxLength"));
    // The special value text stands in for the number at the minimum of the range, so 0 is shown
    // as "no limit" while value() still gives 0. A stored length above 256 is cut to 256 by
    // setValue().
    m_maxLength->setRange(0, 256);
    m_maxLength->setSingleStep(1);
    m_maxLength->setSpecialValueText(QStringLiteral("no limit"));
    m_maxLength->setValue(stored.maxLength);
    m_maxLength->setToolTip(QStringLiteral("RDS RadioText is 64 characters."));
    grid->addWidget(new QLabel(QStringLiteral("Maximum length:"), this), 2, 0);
    grid->addWidget(m_maxLength, 2, 1);

    m_pad = new QCheckBox(QStringLiteral("Pad to the full length (some RDS encoders expect this)"), this);
    m_pad->setObjectName(QStringLiteral("nowPlayingPad"));
    m_pad->setChecked(stored.padForRds);
    grid->addWidget(m_pad, 3, 0, 1, 3);

    m_whenStopped = new QLineEdit(stored.whenStopped, this);
    m_whenStopped->setObjectName(QStringLiteral("nowPlayingWhenStopped"));
    m_whenStopped->setPlaceholderText(QStringLiteral("(leave blank to empty the file)"));
    grid->addWidget(new QLabel(QStringLiteral("When stopped, write:"), this), 4, 0);
    grid->addWidget(m_whenStopped, 4, 1, 1, 2);
    layout->addLayout(grid);

    m_preview = new QLabel(this);
    m_preview->setObjectName(QStringLiteral("nowPlayingPreview"));
    m_preview->setStyleSheet(QStringLiteral("color:#555; font-family:monospace;"));
    m_preview->setWordWrap(true);
    // The preview is plain text: a format holding "<" shows as typed.
    m_preview->setTextFormat(Qt::PlainText);
    layout->addWidget(m_preview);

    // Connected after the fields have their stored values, so filling them does not call
    // updatePreview() while later widgets are still null. The direct call below then draws the
    // first preview. The path, the on/off box and the stopped text are not connected because the
    // preview does not use them.
    connect(browse, &QPushButton::clicked, this, &NowPlayingPage::browseFile);
    connect(m_format, &QLineEdit::textChanged, this, [this] { updatePreview(); });
    connect(m_maxLength, &QSpinBox::valueChanged, this, [this] { updatePreview(); });
    connect(m_pad, &QCheckBox::toggled, this, [this] { updatePreview(); });
    updatePreview();

    layout->addWidget(new QLabel(
        QStringLiteral("<i>When a live stream supplies its own metadata, that is written instead of the playlist "
                       "entry.</i>"),
        this));
    layout->addStretch();
}

Track NowPlayingPage::exampleTrack()
{
    Track track;
    track.artist = QStringLiteral("The Example Band");
    track.title = QStringLiteral("Sample Song");
    track.album = QStringLiteral("Demo Album");
    track.year = 2024;
    // In milliseconds: 215000 is 3 minutes 35 seconds.
    track.durationMs = 215000;
    return track;
}

void NowPlayingPage::updatePreview()
{
    // A temporary record carries the unsaved values to the formatter; it is never saved, so typing
    // does not touch the stored settings.
    NowPlayingFile record;
    record.format = m_format->text();
    record.maxLength = m_maxLength->value();
    record.padForRds = m_pad->isChecked();
    // The square brackets mark both ends of the line, which makes padding blanks at its end
    // visible.
    m_preview->setText(QStringLiteral("Preview: [") + record.formatLine(exampleTrack(), QString())
                       + QLatin1Char(']'));
}

void NowPlayingPage::browseFile()
{
    // The dialog opens at the path now in the field and returns an empty text when cancelled,
    // which leaves the field alone. A chosen path is stored only when save() runs.
    const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Now playing file"), m_path->text(),
                                                        QStringLiteral("Text files (*.txt)"));
    if (!chosen.isEmpty())
        m_path->setText(chosen);
}

void NowPlayingPage::save(QStringList& problems) const
{
    NowPlayingFile record;
    record.enabled = m_enabled->isChecked();
    // Blanks around the path are dropped, while the format and the stopped text below are taken
    // exactly as typed.
    record.path = m_path->text().trimmed();
    // The record is new and goes to save() as a whole, so a refused path has to be replaced by the
    // stored one; skipping the assignment would hand on the refused text. The other five settings
    // are still saved.
    if (!PageWidgets::acceptsPath(QStringLiteral("Now Playing"), QStringLiteral("file"), record.path, problems))
        record.path = NowPlayingFile::load().path;
    record.format = m_format->text();
    record.maxLength = m_maxLength->value();
    record.padForRds = m_pad->isChecked();
    record.whenStopped = m_whenStopped->text();
    record.save();
}
