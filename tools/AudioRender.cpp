/*
 * Decodes whole files into a caller's buffer and answers small questions about tracks, paths and
 * the encoder. Decoding goes through WholeFileDecoder, and decodeSucceeded() decides whether the
 * result may be used.
 */
#include "AudioRender.h"

#include "FfmpegEncoder.h"
#include "WholeFileDecoder.h"

AudioRender::AudioRender(QObject* parent) : QObject(parent) {}

AudioRender::~AudioRender() = default;

bool AudioRender::decodeFile(const QString& path, SampleBuffer& samples, int& sampleRate, int& channels,
                             int timeoutMs)
{
    // Cleared first, so after a failure both read 0.
    sampleRate = 0;
    channels = 0;
    WholeFileDecoder::Result result = WholeFileDecoder::decode(path, timeoutMs);
    if (!decodeSucceeded(result, path))
        return false;
    sampleRate = result.sampleRate;
    channels = result.channels;
    // An empty buffer takes over the decoded samples without a copy. Otherwise they are appended
    // unconverted, so the caller must see that formats match.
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
    // With "wav", "mix.WAV" stays as it is and "mix.mp3" becomes "mix.mp3.wav".
    const QString suffix = QLatin1Char('.') + extension;
    return path.endsWith(suffix, Qt::CaseInsensitive) ? path : path + suffix;
}
