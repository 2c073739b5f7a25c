/*
 * Builds WAV fixtures and reads audio back for the tool tests, and lists files that writes leave
 * behind. constantWav goes through writeWav16, whose header comes from PcmWaveFile, while readWav
 * takes each header field from its fixed byte offset. Failures come back as empty values, or as a
 * WavFile with ok still false, so callers have to check before they use a result. stagedFiles
 * joins a folder listing with this process's open descriptors, because a file without a name shows
 * up only in the latter.
 */
#include "ToolsTestSupport.h"

#include "PcmWaveFile.h"
#include "ProgressWatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>

#include <cmath>
#include <cstring>

#include <unistd.h>

namespace ToolsTestSupport {

QString writeWav16(const QString& path, int sampleRate, int channels, const QList<qint16>& samples)
{
    // The header takes the size of the data in bytes, two for each sample and not for each frame.
    QByteArray bytes = PcmWaveFile::header(samples.size() * 2, sampleRate, channels);
    const qsizetype headerBytes = bytes.size();
    bytes.resize(headerBytes + samples.size() * 2);
    for (qsizetype i = 0; i < samples.size(); ++i)
        qToLittleEndian(samples.at(i), bytes.data() + headerBytes + 2 * i);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

QString constantWav(const QString& path, double value, qint64 frames, int sampleRate, int channels)
{
    // 1.0 scales to 32768, one above the largest 16-bit value, so it is capped at 32767; 0.5 gives
    // 16384. Only the top is capped, so value must not go below -1.0.
    const qint16 level = qint16(std::lround(value * 32768.0 > 32767.0 ? 32767.0 : value * 32768.0));
    return writeWav16(path, sampleRate, channels, QList<qint16>(frames * channels, level));
}

WavFile readWav(const QString& path)
{
    WavFile wav;
    const QByteArray bytes = readAll(path);
    if (bytes.size() < 44 || !bytes.startsWith("RIFF"))
        return wav;
    const uchar* raw = reinterpret_cast<const uchar*>(bytes.constData());
    wav.header = bytes.left(44);
    wav.riffSize = qFromLittleEndian<quint32>(raw + 4);
    wav.format = qFromLittleEndian<quint16>(raw + 20);
    wav.channels = qFromLittleEndian<quint16>(raw + 22);
    wav.sampleRate = qFromLittleEndian<quint32>(raw + 24);
    wav.byteRate = qFromLittleEndian<quint32>(raw + 28);
    wav.blockAlign = qFromLittleEndian<quint16>(raw + 32);
    wav.bitsPerSample = qFromLittleEndian<quint16>(raw + 34);
    wav.dataSize = qFromLittleEndian<quint32>(raw + 40);
    // Counted from the length of the file and not from dataSize, so a test can compare the two. An
    // odd last byte is dropped.
    const qsizetype count = (bytes.size() - 44) / 2;
    wav.samples.resize(count);
    for (qsizetype i = 0; i < count; ++i)
        wav.samples[i] = qFromLittleEndian<qint16>(raw + 44 + 2 * i);
    wav.ok = true;
    return wav;
}

SampleBuffer sine(double frequencyHz, double seconds, double amplitude, int sampleRate, int channels)
{
    // A fraction of a frame at the end is cut off.
    const qint64 frames = qint64(seconds * sampleRate);
    SampleBuffer samples(frames * channels);
    for (qint64 f = 0; f < frames; ++f) {
        const float value = float(amplitude * std::sin(2.0 * M_PI * frequencyHz * double(f) / sampleRate));
        for (int c = 0; c < channels; ++c)
            samples[f * channels + c] = value;
    }
    return samples;
}

SampleBuffer decodeWithFfmpeg(const QString& path, int sampleRate, int channels)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-f"),
                  QStringLiteral("f32le"), QStringLiteral("-ar"), QString::number(sampleRate), QStringLiteral("-ac"),
                  QString::number(channels), QStringLiteral("-")});
    // An ffmpeg that does not finish, crashes or exits with an error gives an empty buffer, never
    // a partial decoding.
    if (!ProgressWatch::waitForFinished(ffmpeg) || ffmpeg.exitStatus() != QProcess::NormalExit
        || ffmpeg.exitCode() != 0)
        return {};
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    SampleBuffer samples(bytes.size() / qsizetype(sizeof(float)));
    std::memcpy(samples.data(), bytes.constData(), size_t(samples.size()) * sizeof(float));
    return samples;
}

double rms(const SampleBuffer& samples, int channels, int channel, qint64 from, qint64 to)
{
    double sum = 0.0;
    qint64 count = 0;
    // A range that runs past the buffer ends at its last sample, and the mean is taken over the
    // frames really read; none gives 0.0.
    for (qint64 f = from; f < to && (f * channels + channel) < samples.size(); ++f, ++count)
        sum += double(samples[f * channels + channel]) * samples[f * channels + channel];
    return count ? std::sqrt(sum / double(count)) : 0.0;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList filesContaining(const QString& folder, const QString& part)
{
    const QStringList all = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    QStringList matching;
    for (const QString& name : all) {
        if (name.contains(part))
            matching << name;
    }
    return matching;
}

QStringList stagedFiles(const QString& folder)
{
    QStringList staged = filesContaining(folder, QStringLiteral(".part"));
    // The kernel names open files by their resolved path, so a folder reached through a symbolic
    // link would not match as given.
    const QString unnamedIn = QFileInfo(folder).canonicalFilePath() + QStringLiteral("/#");
    for (const QString& open : openFilesOfThisProcess()) {
        if (open.startsWith(unnamedIn) && open.endsWith(QStringLiteral(" (deleted)")))
            staged << open;
    }
    return staged;
}

QStringList openFilesOfThisProcess()
{
    QStringList open;
    // System keeps links whose target is no path on disk, such as deleted files, pipes and
    // sockets.
    const QStringList descriptors =
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& descriptor : descriptors) {
        char link[4096];
        // readlink adds no terminating zero, so the name is built from the returned length. A
        // descriptor closed since the listing fails here and is left out.
        const ssize_t length = ::readlink(QFile::encodeName(QStringLiteral("/proc/self/fd/") + descriptor).constData(),
                                          link, sizeof(link) - 1);
        if (length > 0)
            open << QFile::decodeName(QByteArray(link, length));
    }
    return open;
}

}  // namespace ToolsTestSupport
