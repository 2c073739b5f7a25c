#include "AudioRender.h"

#include "FfmpegEncoder.h"
#include "WholeFileDecoder.h"

#include <QFileInfo>

AudioRender::AudioRender(QObject* parent) : QObject(parent) {}

AudioRender::~AudioRender() = default;

bool AudioRender::decodeFile(const QString& path, SampleBuffer& samples, int& sampleRate, int& channels,
                             int timeoutMs)
{
    sampleRate = 0;
    channels = 0;
    WholeFileDecoder::Result result = WholeFileDecoder::decode(path, timeoutMs);
    const QString name = QFileInfo(path).fileName();
    using Outcome = WholeFileDecoder::Outcome;
    switch (result.outcome) {
    case Outcome::Decoded:
        break;
    case Outcome::NoAudio:
        return false;
    case Outcome::Failed:
        emit logMessage(QStringLiteral("Could not decode ") + name);
        return false;
    case Outcome::TimedOut:
        emit logMessage(QStringLiteral("Could not decode %1 (time limit)").arg(name));
        return false;
    case Outcome::Interrupted:
        emit logMessage(QStringLiteral("Could not decode %1 (interrupted)").arg(name));
        return false;
    }
    sampleRate = result.sampleRate;
    channels = result.channels;
    if (samples.isEmpty())
        samples = std::move(result.samples);
    else
        samples.append(result.samples);
    return true;
}

bool AudioRender::encoderAvailable()
{
    return FfmpegEncoder::isAvailable();
}

QStringList AudioRender::measurableFiles(const QList<Track>& tracks)
{
    QStringList files;
    for (const Track& track : tracks) {
        if (!track.isCommand && !track.isStream && !track.filePath.isEmpty())
            files << track.filePath;
    }
    return files;
}

QString AudioRender::withFormatSuffix(const QString& path, const QString& extension)
{
    const QString suffix = QLatin1Char('.') + extension;
    return path.endsWith(suffix, Qt::CaseInsensitive) ? path : path + suffix;
}
