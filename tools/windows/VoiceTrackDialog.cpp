#include "VoiceTrackDialog.h"

#include "ArchiveSettings.h"
#include "AudioPlayer.h"
#include "AudioRender.h"
#include "NulInPath.h"
#include "PlainMessageBox.h"
#include "RenderSegment.h"
#include "RenderTarget.h"
#include "StagedFile.h"
#include "StreamArchive.h"
#include "VoiceTrackFolder.h"
#include "WaveformData.h"
#include "WaveformView.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>
#include <utility>

namespace {

const QString nameFormat = QStringLiteral("'VT_'yyyy-MM-dd_HH-mm-ss");
const QString takeName = QStringLiteral("ov_voicetrack");
const QString recorderPrefix = QStringLiteral("Stream Archive: ");

const QString boldStyle = QStringLiteral("font-weight:bold;");
const QString recordingStyle = QStringLiteral("font-weight:bold; color:#c0392b;");
const QString dragHint = QStringLiteral("Drag on the waveform to select a range, then Trim.");

constexpr int voiceWaveformColumns = 1200;
constexpr int uiRefreshMs = 500;
constexpr int takeBitrate = 192;
constexpr qint64 copyChunkBytes = 1 << 20;

// Moves `from` over `to` in one step: `to` is either the old file or the
// new one, never missing or half written.
bool replaceFile(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

}  // namespace

QString VoiceTrackDialog::voiceTrackFolder()
{
    return VoiceTrackFolder::folder();
}

void VoiceTrackDialog::setVoiceTrackFolder(const QString& folder)
{
    VoiceTrackFolder::setFolder(folder);
}

QString VoiceTrackDialog::defaultName()
{
    return QDateTime::currentDateTime().toString(nameFormat);
}

VoiceTrackDialog::VoiceTrackDialog(QWidget* parent) : QDialog(parent)
{
    buildWidgets();

    // The take lives in a folder of its own that only this user can enter,
    // made fresh for every opening, so no take of an earlier opening is
    // found and nobody else can read or replace it.
    m_takeFolder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/ondiravox-voicetrack-XXXXXX"));
    if (m_takeFolder->isValid()) {
        QFile::setPermissions(m_takeFolder->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        | QFileDevice::ExeOwner);
        m_tempPath = m_takeFolder->filePath(takeName + QStringLiteral(".mp3"));
    } else {
        m_problem = QStringLiteral("Could not create a private folder for the recording.");
    }

    m_recorder = new StreamArchive(this);
    m_preview = new AudioPlayer(this);  // the system's default output, not the on-air one
    m_preview->setObjectName(QStringLiteral("previewPlayer"));

    connect(m_recordButton, &QPushButton::clicked, this, &VoiceTrackDialog::toggleRecording);
    connect(m_recorder, &StreamArchive::recordingChanged, this, &VoiceTrackDialog::onRecordingChanged);
    connect(m_recorder, &StreamArchive::logMessage, this, [this](const QString& text) {
        // Only what says why the recorder stopped or could not start.
        if (!text.startsWith(recorderPrefix + QStringLiteral("recording to "))
            && !text.startsWith(recorderPrefix + QStringLiteral("stopped - ")))
            m_lastRecorderMessage = text;
        // A start that failed ends right after it said why.
        if (m_startPending)
            QTimer::singleShot(0, this, &VoiceTrackDialog::updateUi);
    });
    connect(m_playButton, &QPushButton::clicked, this, &VoiceTrackDialog::togglePreview);
    connect(m_saveButton, &QPushButton::clicked, this, &VoiceTrackDialog::save);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_waveform, &WaveformView::selectionChanged, this, &VoiceTrackDialog::updateUi);
    connect(m_trimButton, &QPushButton::clicked, this, [this] { applySelection(true); });
    connect(m_deleteButton, &QPushButton::clicked, this, [this] { applySelection(false); });
    connect(m_preview, &AudioPlayer::playbackStateChanged, this, &VoiceTrackDialog::updateUi);

    m_uiTimer = new QTimer(this);
    m_uiTimer->setInterval(uiRefreshMs);
    connect(m_uiTimer, &QTimer::timeout, this, &VoiceTrackDialog::updateUi);
    m_uiTimer->start();
    updateUi();
}

// Stopping the recorder finishes its file; the private folder goes with the
// window (the saved copy is elsewhere). The recorder goes first, out of the
// window's tree and while the window is still whole: closing a capture
// device runs events, which may walk the window's children.
VoiceTrackDialog::~VoiceTrackDialog()
{
    m_uiTimer->stop();
    m_recorder->disconnect(this);  // no take is loaded while the window goes
    m_preview->disconnect(this);
    m_waveform->disconnect(this);
    m_stopRequested = true;
    if (m_recorder->isRecording() || m_recorder->isStarting())
        m_recorder->stop();
    m_recorder->setParent(nullptr);
    delete m_recorder;
    m_recorder = nullptr;
    m_preview->stop();
}

void VoiceTrackDialog::buildWidgets()
{
    setWindowTitle(QStringLiteral("Record voice track"));
    setMinimumWidth(430);
    auto* layout = new QVBoxLayout(this);

    layout->addWidget(new QLabel(QStringLiteral("Records from the same input device as the MIC button. Voice tracks "
                                                "play over the outro of the previous track and the intro of the next.")));
    // The status and the hint may say what the recorder said, which can name
    // a file or a device: shown as written.
    m_statusLabel = new QLabel(QStringLiteral("Ready."));
    m_statusLabel->setObjectName(QStringLiteral("status"));
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setStyleSheet(boldStyle);
    layout->addWidget(m_statusLabel);

    m_waveform = new WaveformView;
    m_waveform->setObjectName(QStringLiteral("waveform"));
    layout->addWidget(m_waveform);

    m_hintLabel = new QLabel(dragHint);
    m_hintLabel->setObjectName(QStringLiteral("hint"));
    m_hintLabel->setTextFormat(Qt::PlainText);
    m_hintLabel->setStyleSheet(QStringLiteral("color:#666;"));
    layout->addWidget(m_hintLabel);

    auto* actions = new QHBoxLayout;
    m_recordButton = new QPushButton(QStringLiteral("Record"));
    m_recordButton->setObjectName(QStringLiteral("record"));
    m_playButton = new QPushButton(QStringLiteral("Play"));
    m_playButton->setObjectName(QStringLiteral("play"));
    m_trimButton = new QPushButton(QStringLiteral("Trim to selection"));
    m_trimButton->setObjectName(QStringLiteral("trim"));
    m_deleteButton = new QPushButton(QStringLiteral("Delete selection"));
    m_deleteButton->setObjectName(QStringLiteral("deleteSelection"));
    actions->addWidget(m_recordButton);
    actions->addWidget(m_playButton);
    actions->addWidget(m_trimButton);
    actions->addWidget(m_deleteButton);
    actions->addStretch();
    layout->addLayout(actions);

    auto* nameRow = new QHBoxLayout;
    m_nameEdit = new QLineEdit(defaultName());
    m_nameEdit->setObjectName(QStringLiteral("name"));
    nameRow->addWidget(new QLabel(QStringLiteral("Save as:")));
    nameRow->addWidget(m_nameEdit, 1);
    layout->addLayout(nameRow);

    auto* buttons = new QHBoxLayout;
    m_saveButton = new QPushButton(QStringLiteral("Save"));
    m_saveButton->setObjectName(QStringLiteral("save"));
    m_saveButton->setDefault(true);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"));
    buttons->addStretch();
    buttons->addWidget(m_saveButton);
    buttons->addWidget(m_cancelButton);
    layout->addLayout(buttons);
}

// ------------------------------------------------------------ recording

void VoiceTrackDialog::toggleRecording()
{
    if (m_recorder->isRecording() || m_recorder->isStarting()) {
        m_stopRequested = true;
        m_recorder->stop();  // recordingChanged(false) loads the take
        return;
    }
    if (m_tempPath.isEmpty() || m_busy) {
        updateUi();
        return;
    }

    // A new recording replaces the take.
    stopPreview();
    QFile::remove(m_tempPath);
    m_hasTake = false;
    m_recorded = false;
    m_stopRequested = false;
    m_problem.clear();
    m_lastRecorderMessage.clear();
    m_waveform->clearSelection();
    m_hintLabel->setText(dragHint);

    ArchiveSettings config;
    config.recordInto(m_tempPath);  // exactly this file, never split
    config.bitrate = takeBitrate;
    config.sampleRate = 44100;
    config.channels = 2;
    config.stopAfterMs = 0;
    config.internalMix = false;
    config.inputDevice = QSettings().value(QStringLiteral("audio/micDevice")).toString();
    m_recorder->setConfig(config);
    // The recorder opens its file and starts its encoder on a thread of its
    // own: whether it records shows a moment later (see noteFailedStart).
    m_startPending = true;
    m_recorder->start();
    updateUi();
}

// A start that ended without recording: whatever file it left holds no take.
void VoiceTrackDialog::noteFailedStart()
{
    if (!m_startPending || m_recorder->isStarting())
        return;
    m_startPending = false;
    if (m_recorder->isRecording() || m_recorded)
        return;
    QFile::remove(m_tempPath);
    m_problem = QStringLiteral("Could not record: ") + recorderReason();
}

void VoiceTrackDialog::onRecordingChanged(bool recording)
{
    if (recording) {
        m_recorded = true;
    } else {
        if (!m_stopRequested && !m_lastRecorderMessage.isEmpty())
            m_problem = QStringLiteral("Recording stopped: ") + recorderReason();
        reloadWaveform();
    }
    updateUi();
}

QString VoiceTrackDialog::recorderReason() const
{
    QString reason = m_lastRecorderMessage;
    if (reason.startsWith(recorderPrefix))
        reason.remove(0, recorderPrefix.size());
    return reason.isEmpty() ? QStringLiteral("the recorder did not start") : reason;
}

// A take exists only when the recorder reported recording and its file
// decodes to audio; anything else is removed and explained.
void VoiceTrackDialog::reloadWaveform()
{
    m_busy = true;
    updateUi();
    QPointer<VoiceTrackDialog> self(this);
    WaveformData data;
    const bool loaded = m_recorded && !m_tempPath.isEmpty() && data.load(m_tempPath, voiceWaveformColumns);
    if (!self)
        return;
    m_busy = false;
    if (loaded) {
        m_waveform->setWaveform(data);
        m_hasTake = true;
        if (!m_problem.isEmpty())
            m_hintLabel->setText(m_problem);
        m_problem.clear();
    } else {
        m_waveform->clear();
        m_hasTake = false;
        if (!m_tempPath.isEmpty())
            QFile::remove(m_tempPath);
        if (m_problem.isEmpty())
            m_problem = QStringLiteral("Nothing was recorded.");
    }
    updateUi();
}

// ------------------------------------------------------------ preview

void VoiceTrackDialog::togglePreview()
{
    if (m_preview->playbackState() == QMediaPlayer::PlayingState) {
        m_preview->stop();
    } else if (m_hasTake && QFileInfo::exists(m_tempPath)) {
        m_preview->setSource(QUrl::fromLocalFile(m_tempPath));
        m_preview->play();
    }
    updateUi();
}

void VoiceTrackDialog::stopPreview()
{
    if (m_preview->playbackState() != QMediaPlayer::StoppedState)
        m_preview->stop();
    m_preview->setSource(QUrl());
}

// ------------------------------------------------------------ controls

void VoiceTrackDialog::updateUi()
{
    noteFailedStart();
    // A recorder that is starting shows as recording from 00:00.
    const bool recording = m_recorder->isRecording() || m_recorder->isStarting();
    const bool playing = m_preview->playbackState() == QMediaPlayer::PlayingState;
    const bool ready = !recording && m_hasTake && !m_busy;
    const bool selection = m_waveform->selectionStart() < m_waveform->selectionEnd();

    m_recordButton->setText(recording ? QStringLiteral("Stop") : QStringLiteral("Record"));
    m_recordButton->setEnabled(!m_busy);
    m_playButton->setText(playing ? QStringLiteral("Stop") : QStringLiteral("Play"));
    m_playButton->setEnabled(ready);
    m_saveButton->setEnabled(ready);
    m_nameEdit->setEnabled(!recording);
    m_trimButton->setEnabled(ready && selection);
    m_deleteButton->setEnabled(ready && selection);

    if (recording) {
        const qint64 elapsedMs = m_recorder->isRecording() ? m_recorder->elapsedMs() : 0;
        const QString elapsed = QTime(0, 0).addMSecs(int(elapsedMs % 86400000)).toString(QStringLiteral("mm:ss"));
        m_statusLabel->setText(QStringLiteral("Recording  ") + elapsed);
        m_statusLabel->setStyleSheet(recordingStyle);
        return;
    }
    m_statusLabel->setStyleSheet(boldStyle);
    if (m_busy)
        m_statusLabel->setText(QStringLiteral("Loading the recording..."));
    else if (m_hasTake)
        m_statusLabel->setText(QStringLiteral("Recorded. Press Play to listen, or Save to keep it."));
    else if (!m_problem.isEmpty())
        m_statusLabel->setText(m_problem);
    else if (StreamArchive::encoderAvailable())
        m_statusLabel->setText(QStringLiteral("Ready."));
    else
        m_statusLabel->setText(QStringLiteral("No MP3 encoder in this build - recording unavailable."));
}

// ------------------------------------------------------------ trimming

void VoiceTrackDialog::applySelection(bool keep)
{
    const qint64 start = m_waveform->selectionStart();
    const qint64 end = m_waveform->selectionEnd();
    if (start >= end || !m_hasTake || m_busy || m_recorder->isRecording())
        return;

    QList<RenderSegment> cuts;
    if (keep) {
        cuts << RenderSegment{m_tempPath, start, end - start};
    } else {
        if (start > 0)
            cuts << RenderSegment{m_tempPath, 0, start};
        cuts << RenderSegment{m_tempPath, end, 0};
    }

    // The cut is written beside the take and replaces it only when whole.
    stopPreview();
    const QString output = m_tempPath + QStringLiteral(".trim.mp3");
    QFile::remove(output);
    m_busy = true;
    updateUi();
    QPointer<VoiceTrackDialog> self(this);
    bool rendered = false;
    // What the render says goes to the program's log only when the trim
    // fails (why it failed): a trim that works is the window's own affair.
    QStringList renderLines;
    {
        AudioRender render;
        connect(&render, &AudioRender::logMessage, this, [&renderLines](const QString& line) { renderLines << line; });
        rendered = render.renderSegments(cuts, output, 0, takeBitrate);
    }
    if (!self)
        return;
    m_busy = false;

    if (!rendered || !replaceFile(output, m_tempPath)) {
        if (!rendered) {
            for (const QString& line : std::as_const(renderLines))
                emit logMessage(line);
        }
        QFile::remove(output);
        m_hintLabel->setText(QStringLiteral("Could not trim the recording."));
        updateUi();
        return;
    }
    m_waveform->clearSelection();
    reloadWaveform();
    if (!self)
        return;
    m_hintLabel->setText(keep ? QStringLiteral("Trimmed to the selection.") : QStringLiteral("Selection deleted."));
    updateUi();
}

// ------------------------------------------------------------ saving

void VoiceTrackDialog::save()
{
    if (!m_hasTake || !QFileInfo::exists(m_tempPath)) {
        QMessageBox::information(this, QStringLiteral("Voice track"), QStringLiteral("Record something first."),
                                 QMessageBox::Ok);
        return;
    }
    const QString folder = voiceTrackFolder();
    QDir().mkpath(folder);
    QString name = m_nameEdit->text().trimmed();
    if (name.isEmpty())
        name = defaultName();
    const QString target = QDir(folder).absoluteFilePath(name + QStringLiteral(".mp3"));
    // The name is typed and the folder is a setting: either may hold one.
    if (NulInPath::holds(target)) {
        PlainMessageBox::warning(this, QStringLiteral("Voice track"),
                                 QStringLiteral("Could not save: ") + NulInPath::refusal(target), QMessageBox::Ok);
        return;
    }

    if (QFileInfo::exists(target)) {
        const auto answer = PlainMessageBox::question(
            this, QStringLiteral("Voice track"),
            QStringLiteral("A voice track named \"%1\" already exists. Replace it?").arg(QFileInfo(target).fileName()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    if (!writeTakeTo(target)) {
        PlainMessageBox::warning(this, QStringLiteral("Voice track"), QStringLiteral("Could not save to ") + target,
                                 QMessageBox::Ok);
        return;
    }
    m_savedPath = target;
    accept();
}

// Copies the take to a staged file in the target's folder that takes the
// target's place once complete (StagedFile); the take stays as it is either
// way. The name is typed and the folder may be shared, so the target is
// held to the rule of every MP3 the program writes on request
// (RenderTarget): none of the program's own files, wherever a link leads,
// and a file already there only when it is an MP3; and what was checked is
// what is replaced.
bool VoiceTrackDialog::writeTakeTo(const QString& target)
{
    RenderTarget checked = RenderTarget::check(target, RenderTarget::Kind::Mp3);
    if (!checked.problem().isEmpty())
        return false;
    QFile take(m_tempPath);
    if (!take.open(QIODevice::ReadOnly))
        return false;
    StagedFile staged(checked.takeEntry(), target);
    if (!staged.open())
        return false;
    while (!take.atEnd()) {
        const QByteArray chunk = take.read(copyChunkBytes);
        if (chunk.isEmpty() && take.error() != QFileDevice::NoError)
            return false;
        if (!staged.write(chunk, nullptr))
            return false;
    }
    return staged.commit(nullptr);
}
