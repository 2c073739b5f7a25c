#include "SoundServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QMediaDevices>
#include <QThread>

#include <algorithm>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace SoundServer {

namespace {
const QString sinkName = QStringLiteral("ov_null");
const QString sourceName = QStringLiteral("ov_mic");
const char withoutServerVariable[] = "OV_TEST_WITHOUT_SOUND_SERVER";
}  // namespace

bool isAvailable()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return pactl.waitForFinished(5000) && pactl.exitCode() == 0;
}

QAudioDevice nullOutput()
{
    for (const QAudioDevice& device : QMediaDevices::audioOutputs()) {
        if (device.id() == sinkName.toUtf8() || device.description() == QLatin1String("Null Output"))
            return device;
    }
    return {};
}

QAudioDevice fifoInput()
{
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
        if (device.id() == sourceName.toUtf8())
            return device;
    }
    return {};
}

QString micFifoPath()
{
    return qEnvironmentVariable("OV_TEST_MIC_FIFO");
}

bool writeToMic(const QByteArray& pcm)
{
    const QByteArray path = QFile::encodeName(micFifoPath());
    if (path.isEmpty())
        return false;
    // The source reads the FIFO continuously; opening for writing succeeds
    // once the sound server holds its reading end.
    const int fd = ::open(path.constData(), O_WRONLY);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    while (written < pcm.size()) {
        const ssize_t n = ::write(fd, pcm.constData() + written, size_t(pcm.size() - written));
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
    return written == pcm.size();
}

bool rerunWithoutSoundServer(const QString& testFunction, QByteArray* output)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/ondiravox-pulse"));
    environment.insert(QString::fromLatin1(withoutServerVariable), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {testFunction});
    const bool finished = child.waitForFinished(60000);
    if (output)
        *output = child.readAll();
    return finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

bool isWithoutSoundServer()
{
    return qEnvironmentVariableIsSet(withoutServerVariable);
}

MonitorRecorder::~MonitorRecorder()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

bool MonitorRecorder::start()
{
    m_process.start(QStringLiteral("parec"),
                    {QStringLiteral("--device=") + m_sink + QStringLiteral(".monitor"),
                     QStringLiteral("--format=s16le"), QStringLiteral("--rate=44100"),
                     QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=20"),
                     QStringLiteral("--raw")});
    return m_process.waitForStarted(5000);
}

QByteArray MonitorRecorder::stop()
{
    m_process.terminate();
    m_process.waitForFinished(3000);
    return m_process.readAllStandardOutput();
}

int windowsWithPeak(const QByteArray& stereo, double low, double high)
{
    const auto* samples = reinterpret_cast<const qint16*>(stereo.constData());
    const qsizetype frames = stereo.size() / 4;
    const qsizetype window = 441;
    int count = 0;
    for (qsizetype start = 0; start + window <= frames; start += window) {
        int peak = 0;
        for (qsizetype i = start * 2; i < (start + window) * 2; ++i)
            peak = std::max(peak, std::abs(int(samples[i])));
        count += peak >= low * 32768 && peak <= high * 32768;
    }
    return count;
}

LoadedModule::LoadedModule(const QStringList& arguments)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), QStringList{QStringLiteral("load-module")} + arguments);
    if (pactl.waitForFinished(10000) && pactl.exitCode() == 0)
        m_index = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
}

void LoadedModule::unload()
{
    if (m_index.isEmpty())
        return;
    QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), m_index});
    m_index.clear();
}

}  // namespace SoundServer
