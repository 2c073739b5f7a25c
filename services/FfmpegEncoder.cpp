#include "FfmpegEncoder.h"

#include "AudioThreadPriority.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>

#include <csignal>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr int startTimeoutMs = 3000;
constexpr qint64 writeChunkBytes = 65536;
constexpr int chunkDrainMs = 200;
constexpr int tailPolls = 4;
constexpr int tailPollMs = 3;
constexpr int finishOutputWaitMs = 200;
constexpr int finishEndWaitMs = 50;
constexpr int stopWaitMs = 300;
// An ffmpeg that stops reading its input (hung, not ended) would make every
// later write pile up in memory and wait in the GUI thread; past this much
// unread PCM it is ended, so its owner sees it as a dead encoder.
constexpr qint64 stalledInputLimitBytes = 2 * 1024 * 1024;
// How often ffmpeg is looked at while it is waited for.
constexpr int watchIntervalMs = 250;

bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

}  // namespace

FfmpegEncoder::FfmpegEncoder() = default;

FfmpegEncoder::~FfmpegEncoder()
{
    stop();
}

QString FfmpegEncoder::locate()
{
    return locateFrom(qEnvironmentVariable("ONDIRAVOX_FFMPEG"), QCoreApplication::applicationDirPath());
}

QString FfmpegEncoder::locateFrom(const QString& environmentValue, const QString& programFolder)
{
    if (!environmentValue.isEmpty() && QFileInfo(environmentValue).isFile())
        return environmentValue;

    // A copy shipped beside the program wins over the system's.
    if (!programFolder.isEmpty()) {
        for (const QString& relative : {QStringLiteral("ffmpeg/ffmpeg"), QStringLiteral("ffmpeg")}) {
            const QString candidate = QDir(programFolder).filePath(relative);
            if (isExecutableFile(candidate))
                return QDir::toNativeSeparators(candidate);
        }
    }

    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (!onPath.isEmpty())
        return onPath;

    // A service manager may start the program with a bare search path.
    for (const QString& fixed : {QStringLiteral("/usr/bin/ffmpeg"), QStringLiteral("/usr/local/bin/ffmpeg")}) {
        if (isExecutableFile(fixed))
            return fixed;
    }
    return {};
}

bool FfmpegEncoder::isAvailable()
{
    return !locate().isEmpty();
}

QStringList FfmpegEncoder::arguments(int sampleRate, int channels, int kbps, bool floatInput)
{
    return {QStringLiteral("-hide_banner"),
            QStringLiteral("-loglevel"),
            QStringLiteral("error"),
            QStringLiteral("-f"),
            floatInput ? QStringLiteral("f32le") : QStringLiteral("s16le"),
            QStringLiteral("-ar"),
            QString::number(sampleRate),
            QStringLiteral("-ac"),
            QString::number(channels),
            QStringLiteral("-i"),
            QStringLiteral("pipe:0"),
            QStringLiteral("-c:a"),
            QStringLiteral("libmp3lame"),
            QStringLiteral("-b:a"),
            QString::number(kbps) + QLatin1Char('k'),
            QStringLiteral("-f"),
            QStringLiteral("mp3"),
            QStringLiteral("-flush_packets"),
            QStringLiteral("1"),
            QStringLiteral("pipe:1")};
}

QStringList FfmpegEncoder::descriptorArguments(int sampleRate, int channels, int kbps, bool floatInput, int descriptor)
{
    QStringList list = arguments(sampleRate, channels, kbps, floatInput);
    // Drop "-flush_packets 1 pipe:1": a file is written in whole blocks.
    list.resize(list.size() - 3);
    list << QStringLiteral("-y") << QStringLiteral("file:/proc/self/fd/%1").arg(descriptor);
    return list;
}

bool FfmpegEncoder::start(int sampleRate, int channels, int kbps, bool floatInput)
{
    m_toFile = false;
    return launch(arguments(sampleRate, std::max(channels, 1), kbps, floatInput), channels, floatInput);
}

bool FfmpegEncoder::startToDescriptor(int sampleRate, int channels, int kbps, bool floatInput, int descriptor)
{
    m_toFile = true;
    m_outputDescriptor = descriptor;
    if (descriptor < 0)
        return false;
    return launch(descriptorArguments(sampleRate, std::max(channels, 1), kbps, floatInput, descriptor), channels,
                  floatInput, descriptor);
}

bool FfmpegEncoder::launch(const QStringList& arguments, int channels, bool floatInput, int inherited)
{
    stop();
    m_inputLost = false;
    m_stalled = false;
    m_stopped = false;
    m_finishedCleanly = false;
    m_failureReason.clear();
    m_inputTaken = 0;
    m_outputCollected = 0;
    const QString program = locate();
    if (program.isEmpty())
        return false;

    m_channels = channels > 0 ? channels : 1;
    m_bytesPerSample = floatInput ? 4 : 2;

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    const bool raise = m_keepsPaceWithAir;
    const bool endsWithThread = m_toFile;
    if (inherited >= 0 || raise || endsWithThread) {
        const pid_t program = ::getpid();
        // In the child only, between fork and exec: the descriptor is kept
        // across exec there, and stays closed to every other child; the
        // raise holds for ffmpeg and every thread it starts. An ffmpeg that
        // writes a file of its own is killed when the thread that starts it
        // ends (or the program, even by a crash): nobody would keep what it
        // writes then.
        m_process->setChildProcessModifier([inherited, raise, endsWithThread, program] {
            if (endsWithThread) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                // The program ended before the line above could take effect.
                if (::getppid() != program)
                    ::_exit(127);
            }
            if (inherited >= 0) {
                const int flags = ::fcntl(inherited, F_GETFD);
                if (flags >= 0)
                    ::fcntl(inherited, F_SETFD, flags & ~FD_CLOEXEC);
            }
            if (raise)
                AudioThreadPriority::raiseStartingProgram();
        });
    }
    QObject::connect(m_process.get(), &QProcess::errorOccurred, m_process.get(), [this](QProcess::ProcessError error) {
        if (error == QProcess::WriteError)
            m_inputLost = true;
    });
    QObject::connect(m_process.get(), &QProcess::bytesWritten, m_process.get(), [this](qint64 bytes) {
        m_inputTaken += bytes;
        m_sinceInputTaken.restart();
    });
    if (m_notifier.outputReady) {
        QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, m_process.get(),
                         [ready = m_notifier.outputReady] { ready(); });
    }
    if (m_notifier.ended) {
        QObject::connect(m_process.get(), &QProcess::finished, m_process.get(),
                         [ended = m_notifier.ended] { ended(); });
    }
    m_sinceInputTaken.start();
    m_process->start(program, arguments, QIODevice::ReadWrite);
    const bool started = m_toFile ? waitForFileEncoderToStart() : m_process->waitForStarted(startTimeoutMs);
    if (!started) {
        m_process.reset();
        return false;
    }
    m_watch.begin(m_process->processId(), m_toFile ? m_outputDescriptor : -1);
    if (raise)
        warnIfNotRaised();
    return true;
}

// An offline write is not live: a machine too busy to start ffmpeg at once
// is waited for, up to the stall limit.
bool FfmpegEncoder::waitForFileEncoderToStart()
{
    const QDeadlineTimer deadline(m_stallLimitMs);
    while (!m_process->waitForStarted(watchIntervalMs)) {
        if (m_process->state() != QProcess::Starting || deadline.hasExpired() || stopRequested())
            return false;
    }
    return true;
}

// Said once in a run, as the air says it of its own threads.
void FfmpegEncoder::warnIfNotRaised()
{
    static std::atomic_bool warned = false;
    const AudioThreadPriority::Level level = AudioThreadPriority::levelOfProcess(m_process->processId());
    if (level == AudioThreadPriority::Level::Normal && !warned.exchange(true))
        qWarning().noquote() << AudioThreadPriority::describeEncoder(level);
}

bool FfmpegEncoder::isRunning() const
{
    return m_process != nullptr;
}

bool FfmpegEncoder::hasExited() const
{
    return m_process && (m_process->state() == QProcess::NotRunning || m_stalled || m_stopped);
}

qint64 FfmpegEncoder::processId() const
{
    return m_process ? m_process->processId() : 0;
}

QByteArray FfmpegEncoder::encode(const char* data, int frames)
{
    if (!m_process || !data || frames <= 0)
        return {};

    const qint64 total = qint64(m_channels) * qint64(frames) * qint64(m_bytesPerSample);
    QByteArray mp3;
    for (qint64 offset = 0; offset < total;) {
        const qint64 chunk = std::min(writeChunkBytes, total - offset);
        if (m_process->write(data + offset, chunk) < 0) {
            m_inputLost = true;
            break;
        }
        offset += chunk;
        if (m_toFile && !drainInput())
            break;
        m_process->waitForBytesWritten(chunkDrainMs);
        mp3 += collectOutput();
    }
    // Nothing comes back from an ffmpeg that writes its own file.
    for (int poll = 0; poll < (m_toFile ? 0 : tailPolls); ++poll) {
        if (!m_process->waitForReadyRead(tailPollMs))
            break;
        mp3 += collectOutput();
    }
    mp3 += collectOutput();
    if (m_process->bytesToWrite() > stalledInputLimitBytes) {
        m_process->kill();
        m_process->waitForFinished(stopWaitMs);
    }
    return mp3;
}

bool FfmpegEncoder::drainInput()
{
    m_watch.waitBegins();
    while (m_process->bytesToWrite() > 0 && m_process->state() == QProcess::Running) {
        m_process->waitForBytesWritten(watchIntervalMs);
        if (!stillWorthWaitingFor())
            return false;
    }
    return m_process->state() == QProcess::Running;
}

bool FfmpegEncoder::stillWorthWaitingFor()
{
    if (m_process->state() == QProcess::NotRunning)
        return true;  // ended: nothing more to wait for, how it ended is finish()'s
    if (stopRequested()) {
        m_stopped = true;
        endNow();
        return false;
    }
    if (m_watch.look(m_inputTaken, m_outputCollected) && m_progress)
        m_progress();
    const qint64 loopingLimitMs = qint64(m_stallLimitMs) * loopingStallLimits;
    if (m_watch.quietMs() < m_stallLimitMs && m_watch.workQuietMs() < loopingLimitMs)
        return true;
    m_stalled = true;
    m_quietForMs = int(m_watch.quietMs() >= m_stallLimitMs ? m_stallLimitMs : loopingLimitMs);
    endNow();
    return false;
}

void FfmpegEncoder::endNow()
{
    m_process->kill();
    m_process->waitForFinished(stopWaitMs);
}

QByteArray FfmpegEncoder::encodeBytes(const QByteArray& pcm)
{
    const qsizetype frameBytes = qsizetype(m_channels) * m_bytesPerSample;
    if (pcm.isEmpty() || frameBytes <= 0)
        return {};
    return encode(pcm.constData(), int(pcm.size() / frameBytes));
}

bool FfmpegEncoder::feed(const QByteArray& pcm)
{
    if (!m_process || m_process->state() != QProcess::Running)
        return false;
    const qsizetype frameBytes = qsizetype(m_channels) * m_bytesPerSample;
    const qsizetype bytes = frameBytes > 0 ? pcm.size() / frameBytes * frameBytes : 0;
    if (endIfHung())
        return false;
    if (bytes == 0)
        return true;
    if (m_process->write(pcm.constData(), bytes) < 0) {
        m_inputLost = true;
        return false;
    }
    return true;
}

bool FfmpegEncoder::endIfHung()
{
    if (!m_process || m_process->state() != QProcess::Running)
        return false;
    if (m_process->bytesToWrite() == 0) {
        m_sinceInputTaken.restart();
        return false;
    }
    if (!m_sinceInputTaken.hasExpired(stalledFeedMs))
        return false;
    // Nothing taken for that long: ended, so that its owner sees a dead
    // encoder (the notifier's `ended`) rather than a silent one.
    m_inputLost = true;
    m_process->kill();
    return true;
}

qint64 FfmpegEncoder::unfedBytes() const
{
    return m_process ? m_process->bytesToWrite() : 0;
}

QByteArray FfmpegEncoder::readOutput()
{
    return m_process ? collectOutput() : QByteArray();
}

QByteArray FfmpegEncoder::collectOutput()
{
    const QByteArray mp3 = m_process->readAllStandardOutput();
    m_outputCollected += mp3.size();
    return mp3;
}

void FfmpegEncoder::endInput()
{
    if (m_process)
        m_process->closeWriteChannel();
}

// An end the owner asked for is not news for its notifier, and the MP3
// still to come is finish()'s to return.
void FfmpegEncoder::silenceNotifier()
{
    QObject::disconnect(m_process.get(), &QProcess::readyReadStandardOutput, nullptr, nullptr);
    QObject::disconnect(m_process.get(), &QProcess::finished, nullptr, nullptr);
}

QByteArray FfmpegEncoder::finish()
{
    if (!m_process)
        return {};

    silenceNotifier();
    m_process->closeWriteChannel();
    QByteArray mp3;
    if (m_toFile)
        waitForFileEncoderToEnd();
    else
        waitForPipeEncoderToEnd(mp3);
    const bool endedByItself = m_process->state() == QProcess::NotRunning && !m_stalled && !m_stopped;
    if (m_process->state() != QProcess::NotRunning) {
        // Ended here (hung, or called off) but not gone yet: one more
        // moment for the kill to take.
        m_process->kill();
        m_process->waitForFinished(stopWaitMs);
    }
    mp3 += collectOutput();
    if (m_process->bytesToWrite() > 0)
        m_inputLost = true;  // ffmpeg ended before it had read everything
    m_finishedCleanly = endedByItself && !m_inputLost && m_process->exitStatus() == QProcess::NormalExit
                        && m_process->exitCode() == 0;
    const QStringList errorLines = QString::fromLocal8Bit(m_process->readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString lastErrorLine = errorLines.isEmpty() ? QString() : errorLines.constLast().trimmed();
    m_failureReason = m_finishedCleanly ? QString() : describeFailure(lastErrorLine);
    m_process.reset();
    return mp3;
}

// However long ffmpeg takes to write the end of its file, as long as it
// shows signs of life.
void FfmpegEncoder::waitForFileEncoderToEnd()
{
    m_watch.waitBegins();
    while (m_process->state() != QProcess::NotRunning) {
        if (m_process->waitForFinished(watchIntervalMs) || !stillWorthWaitingFor())
            break;
    }
}

// A stream's archive file: all of the MP3 that ffmpeg still makes from the
// input it was given, however long that takes while it shows signs of life
// (the MP3 coming is one). While it is waited for, QProcess goes on writing
// the input still pending and reading what ffmpeg writes, so neither pipe
// holds it up.
void FfmpegEncoder::waitForPipeEncoderToEnd(QByteArray& mp3)
{
    m_watch.waitBegins();
    while (m_process->state() != QProcess::NotRunning) {
        m_process->waitForReadyRead(finishOutputWaitMs);
        mp3 += collectOutput();
        if (m_process->waitForFinished(finishEndWaitMs) || !stillWorthWaitingFor())
            break;
    }
}

// Every wait for ffmpeg ends only once ffmpeg has ended, by itself or here
// as hung or called off: those two are the only ways it did not end by
// itself.
QString FfmpegEncoder::describeFailure(const QString& lastErrorLine) const
{
    if (m_stalled)
        return QStringLiteral("ffmpeg made no progress for %1 s").arg(m_quietForMs / 1000);
    if (m_stopped)
        return QStringLiteral("the write was stopped before ffmpeg had finished");
    if (!lastErrorLine.isEmpty())
        return lastErrorLine;
    if (m_process->exitStatus() == QProcess::CrashExit)
        return QStringLiteral("ffmpeg crashed or was killed");
    if (m_process->exitCode() != 0)
        return QStringLiteral("ffmpeg ended with exit code %1").arg(m_process->exitCode());
    return QStringLiteral("ffmpeg ended before it had taken all of the audio");
}

// Nothing of what ffmpeg still makes is wanted, so it is not waited for:
// a stream that stops (or a program that ends) is not held while ffmpeg
// flushes what nobody will take.
void FfmpegEncoder::stop()
{
    if (!m_process)
        return;
    silenceNotifier();
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(stopWaitMs);
    }
    m_process.reset();
}
