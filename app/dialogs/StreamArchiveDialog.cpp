/*
 * Edits the settings of a stream archive and starts or stops its recording. The constructor fills
 * the form from the archive's configuration; from then on the recorder's signal, a timer and the
 * start/stop button all lead to updateState, which reads the recorder and repaints the button, the
 * inputs and the status line. Data flows the other way only in applyConfig, which runs just before
 * a start. The archive is held by a guarded pointer, so the window copes with having none.
 */
#include "StreamArchiveDialog.h"

#include "ArchiveSettings.h"
#include "PlainToolTip.h"
#include "StreamArchive.h"

#include <QAudioDevice>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Compared as text with the stored bitrate and turned back into a number in applyConfig, so each
// entry must be a plain decimal number.
const QStringList bitrates = {QStringLiteral("64"),  QStringLiteral("96"),  QStringLiteral("128"),
                              QStringLiteral("192"), QStringLiteral("256"), QStringLiteral("320")};
// 24 hours.
constexpr int longestSplitMinutes = 1440;
constexpr qint64 millisecondsPerDay = 24LL * 60 * 60 * 1000;

}  // namespace

StreamArchiveDialog::StreamArchiveDialog(StreamArchive* archive, QWidget* parent)
    : QDialog(parent)
    , m_archive(archive)
{
    // Without an archive the form shows the default settings and the start button does nothing.
    const ArchiveSettings config = archive ? archive->config() : ArchiveSettings();

    setWindowTitle(QStringLiteral("Stream Archive"));
    setMinimumWidth(520);
    auto* layout = new QVBoxLayout(this);
    auto* intro =
        new QLabel(QStringLiteral("Record your broadcast to MP3 files, for archiving or to prepare prerecorded shows."));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addWidget(buildOutputGroup(config));
    layout->addWidget(buildSourceGroup(config));

    m_statusLabel = new QLabel;
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    // Fixed rather than detected, because statusText returns markup; any plain text put into it
    // has to be escaped first.
    m_statusLabel->setTextFormat(Qt::RichText);
    // The file being recorded may have a long name: it never widens the
    // window, and the tooltip names it whole, as written.
    m_statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    PlainToolTip::keep(m_statusLabel);
    layout->addWidget(m_statusLabel);

    auto* buttons = new QHBoxLayout;
    m_startStopButton = new QPushButton;
    m_startStopButton->setObjectName(QStringLiteral("startStopButton"));
    buttons->addWidget(m_startStopButton);
    buttons->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"));
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(m_browseButton, &QPushButton::clicked, this, &StreamArchiveDialog::browseFolder);
    connect(m_patternEdit, &QLineEdit::textChanged, this, &StreamArchiveDialog::onPatternEdited);
    connect(m_startStopButton, &QPushButton::clicked, this, &StreamArchiveDialog::toggleRecording);
    // Closing does not apply the form: edits that were not followed by a start are dropped.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    if (m_archive)
        connect(m_archive, &StreamArchive::recordingChanged, this, &StreamArchiveDialog::onRecordingChanged);
    // The running time advances without any signal from the recorder, so it has to be polled.
    m_stateTimer = new QTimer(this);
    connect(m_stateTimer, &QTimer::timeout, this, &StreamArchiveDialog::onStateTimer);

    // The pattern was put into its field before textChanged was connected, so the first example
    // has to be made here.
    updateExample();
    m_stateTimer->start(stateIntervalMs);
    // The start/stop button has no text until this runs; waiting for the timer would leave it
    // blank for the first second.
    updateState();
}

StreamArchiveDialog::~StreamArchiveDialog() = default;

QGroupBox* StreamArchiveDialog::buildOutputGroup(const ArchiveSettings& config)
{
    auto* group = new QGroupBox(QStringLiteral("Output"));
    auto* grid = new QGridLayout(group);

    // With no folder stored, the user's music folder is offered. It becomes the stored folder only
    // once a recording is started.
    const QString folder =
        config.folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::MusicLocation) : config.folder;
    m_folderEdit = new QLineEdit(folder);
    m_folderEdit->setObjectName(QStringLiteral("folderEdit"));
    m_browseButton = new QPushButton(QStringLiteral("Browse..."));
    grid->addWidget(new QLabel(QStringLiteral("Folder:")), 0, 0);
    grid->addWidget(m_folderEdit, 0, 1);
    grid->addWidget(m_browseButton, 0, 2);

    m_patternEdit = new QLineEdit(config.namePattern);
    m_patternEdit->setObjectName(QStringLiteral("patternEdit"));
    m_patternEdit->setToolTip(
        QStringLiteral("Date/time pattern. Literal text must be in 'single quotes', e.g. 'Show_'yyyy-MM-dd_HH-mm"));
    grid->addWidget(new QLabel(QStringLiteral("File name:")), 1, 0);
    grid->addWidget(m_patternEdit, 1, 1, 1, 2);

    m_exampleLabel = new QLabel;
    m_exampleLabel->setObjectName(QStringLiteral("exampleLabel"));
    m_exampleLabel->setTextFormat(Qt::PlainText);
    m_exampleLabel->setStyleSheet(QStringLiteral("color:#666;"));
    grid->addWidget(m_exampleLabel, 2, 1, 1, 2);

    m_bitrateCombo = new QComboBox;
    m_bitrateCombo->setObjectName(QStringLiteral("bitrateCombo"));
    m_bitrateCombo->addItems(bitrates);
    // indexOf gives -1 for a bitrate that is not in the list, and max turns that into the first
    // entry: a stored 160 shows as 64, and 64 is what the next start applies and saves.
    m_bitrateCombo->setCurrentIndex(std::max(0, int(bitrates.indexOf(QString::number(config.bitrate)))));
    grid->addWidget(new QLabel(QStringLiteral("Bitrate:")), 3, 0);
    grid->addWidget(m_bitrateCombo, 3, 1);

    m_splitSpin = new QSpinBox;
    m_splitSpin->setObjectName(QStringLiteral("splitSpin"));
    // 0 is the minimum, and the special value text below is shown in its place, so "never" reaches
    // the settings as 0.
    m_splitSpin->setRange(0, longestSplitMinutes);
    m_splitSpin->setSuffix(QStringLiteral(" min"));
    m_splitSpin->setSpecialValueText(QStringLiteral("never"));
    m_splitSpin->setValue(config.splitMinutes);  // a stored value out of range shows at the nearer end
    m_splitSpin->setToolTip(QStringLiteral("Start a new file at this interval, e.g. 60 for hourly."));
    grid->addWidget(new QLabel(QStringLiteral("Split every:")), 4, 0);
    grid->addWidget(m_splitSpin, 4, 1);
    return group;
}

QGroupBox* StreamArchiveDialog::buildSourceGroup(const ArchiveSettings& config)
{
    auto* group = new QGroupBox(QStringLiteral("Source"));
    auto* grid = new QGridLayout(group);

    m_internalMixCheck = new QCheckBox(QStringLiteral("Record this application's own on-air mix"));
    m_internalMixCheck->setObjectName(QStringLiteral("internalMixCheck"));
    m_internalMixCheck->setChecked(config.internalMix);
    grid->addWidget(m_internalMixCheck, 0, 0, 1, 2);

    m_deviceCombo = new QComboBox;
    m_deviceCombo->setObjectName(QStringLiteral("deviceCombo"));
    // Carries an empty description, which is how the settings say that no particular device was
    // chosen.
    m_deviceCombo->addItem(QStringLiteral("System default"), QString());
    // 0 is both the default entry's index and the sign that no match was found yet. With inputs A,
    // B, B and B stored, the first B makes the count 3, so chosen becomes 2 and the second B is
    // passed over. A stored device that is not present leaves the default selected.
    int chosen = 0;
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
        m_deviceCombo->addItem(device.description(), device.description());
        // The first device of that exact description is the one recorded.
        if (chosen == 0 && !config.inputDevice.isEmpty() && device.description() == config.inputDevice)
            chosen = m_deviceCombo->count() - 1;
    }
    m_deviceCombo->setCurrentIndex(chosen);
    grid->addWidget(new QLabel(QStringLiteral("Capture device:")), 1, 0);
    grid->addWidget(m_deviceCombo, 1, 1);
    return group;
}

void StreamArchiveDialog::browseFolder()
{
    const QString chosen =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Recording folder"), m_folderEdit->text());
    // A cancelled dialog returns an empty path, which must not wipe the folder already entered.
    if (!chosen.isEmpty())
        m_folderEdit->setText(chosen);
}

void StreamArchiveDialog::onPatternEdited()
{
    updateExample();
}

void StreamArchiveDialog::updateExample()
{
    ArchiveSettings sample;
    sample.folder = m_folderEdit->text();
    sample.namePattern = m_patternEdit->text();
    // Uses the recorder's own naming function, so the pattern is read by the same rules as for a
    // real file; the folder is then cut off for display. The time is that of the last edit, as the
    // timer does not refresh the example.
    const QString name = QFileInfo(StreamArchive::fileNameFor(sample, QDateTime::currentDateTime())).fileName();
    m_exampleLabel->setText(QStringLiteral("Example: ") + name);
}

// Hands the form to the recorder and then stores it for later sessions. It uses m_archive
// unchecked, so the caller must have made sure that it is there.
void StreamArchiveDialog::applyConfig()
{
    ArchiveSettings config;
    config.folder = m_folderEdit->text().trimmed();
    config.namePattern = m_patternEdit->text().trimmed();
    config.bitrate = m_bitrateCombo->currentText().toInt();
    config.splitMinutes = m_splitSpin->value();
    config.internalMix = m_internalMixCheck->isChecked();
    config.inputDevice = m_deviceCombo->currentData().toString();
    m_archive->setConfig(config);
    config.save();
}

void StreamArchiveDialog::toggleRecording()
{
    if (!m_archive)
        return;
    // Asks the recorder rather than the button's text, so a recording that began or ended
    // elsewhere since the last repaint is still handled by its real state.
    if (m_archive->isRecording()) {
        m_archive->stop();
    } else {
        // Must come before start, as this is the only place where the form reaches the recorder.
        applyConfig();
        m_archive->start();
    }
    // Shows what the recorder now reports, not what was asked of it, so a start that did not take
    // leaves the button on "Start recording". A repaint from the recorder's signal as well does no
    // harm.
    updateState();
}

bool StreamArchiveDialog::isRecording() const
{
    // The guarded pointer turns null when the archive is destroyed, and the window then shows that
    // nothing is recording.
    return m_archive && m_archive->isRecording();
}

void StreamArchiveDialog::updateState()
{
    const bool recording = isRecording();
    m_startStopButton->setText(recording ? QStringLiteral("Stop recording") : QStringLiteral("Start recording"));
    // Locked during a recording because the form is applied only at the next start; an edit made
    // now would seem to take effect but would not.
    for (QWidget* input : std::initializer_list<QWidget*>{m_folderEdit, m_patternEdit, m_bitrateCombo, m_splitSpin,
                                                          m_internalMixCheck, m_deviceCombo})
        input->setEnabled(!recording);
    m_statusLabel->setText(statusText(recording, StreamArchive::encoderAvailable(),
                                      m_archive ? m_archive->currentFile() : QString(),
                                      m_archive ? m_archive->elapsedMs() : 0));
    m_statusLabel->setToolTip(recording && m_archive ? m_archive->currentFile() : QString());
}

// Works from its arguments alone, so every state can be produced without a recorder. A running
// recording takes precedence over a missing encoder.
QString StreamArchiveDialog::statusText(bool recording, bool encoderAvailable, const QString& currentFile,
                                        qint64 elapsedMs)
{
    if (recording) {
        // A time of day from midnight: the running time wraps after 24 hours.
        const qint64 sinceMidnight = std::max<qint64>(0, elapsedMs) % millisecondsPerDay;
        // 25 h 1 min 1 s is 90061000 ms; the remainder of a day is 3661000 ms, shown as 01:01:01.
        // The remainder is below 86400000, so the cast to int cannot overflow, and a negative time
        // counts as 0.
        const QString running = QTime(0, 0).addMSecs(int(sinceMidnight)).toString(QStringLiteral("HH:mm:ss"));
        // Both values go into one arg call, which replaces them in a single pass; with chained
        // calls a "%2" within a file name would be taken for the second placeholder.
        return QStringLiteral("<b>Recording</b> %1 &mdash; %2")
            .arg(QFileInfo(currentFile).fileName().toHtmlEscaped(), running);
    }
    if (encoderAvailable)
        return QStringLiteral("Not recording.");
    return QStringLiteral("<i>ffmpeg was not found - recording is unavailable. Install it from your system's "
                          "packages (for example <code>sudo apt install ffmpeg</code>) or place an ffmpeg program "
                          "beside Ondiravox.</i>");
}

void StreamArchiveDialog::onRecordingChanged()
{
    updateState();
}

void StreamArchiveDialog::onStateTimer()
{
    updateState();
}
