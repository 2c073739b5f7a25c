// AudioRender: rendering playlists and lists of cuts to one file.
#include "AudioRender.h"

#include "AudioFileWriter.h"
#include "TrackParams.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

namespace {

constexpr int minimumOutputRate = 44100;
constexpr int minimumOutputChannels = 2;

// Renders serve events while they decode, and one of those events may ask
// for another render; the program writes one render at a time.
bool renderRunning = false;

class RenderTurn
{
public:
    RenderTurn() : m_granted(!renderRunning) { renderRunning = true; }
    ~RenderTurn()
    {
        if (m_granted)
            renderRunning = false;
    }
    RenderTurn(const RenderTurn&) = delete;
    RenderTurn& operator=(const RenderTurn&) = delete;
    bool granted() const { return m_granted; }

private:
    bool m_granted;
};

// The growing mix of a render and the format that its first input fixed.
struct Mix
{
    SampleBuffer samples;
    qint64 position = 0;  // frame where the next input ends its crossfade
    int rate = 0;
    int channels = 0;

    bool hasFormat() const { return rate > 0; }

    void takeFormatOf(int inputRate, int inputChannels)
    {
        rate = std::max(inputRate, minimumOutputRate);
        channels = std::max(inputChannels, minimumOutputChannels);
    }

    // The input starts fade frames before the end of what is there, the
    // mix's tail fading out while the input fades in.
    void append(const float* input, qint64 frames, int crossfadeMs, double gain)
    {
        qint64 fade = 0;
        if (!samples.isEmpty() && crossfadeMs >= 1) {
            fade = qint64(rate) * crossfadeMs / 1000;
            position -= fade;
        }
        position = std::max<qint64>(position, 0);
        AudioRender::mixFramesInto(samples, input, frames, position, fade, channels, gain);
        position += frames;
    }
};

// One decoded input, already in the mix's format; rate and channels are
// the file's own.
struct Input
{
    SampleBuffer samples;
    int rate = 0;
    int channels = 0;

    bool wasConverted(const Mix& mix) const { return rate != mix.rate || channels != mix.channels; }
};

// Decodes the file and brings it to the mix's format, which the first
// decoded input fixes. False when it could not be decoded (the renderer has
// said why).
bool decodeForMix(AudioRender& render, const QString& path, Mix& mix, Input& input)
{
    if (!render.decodeFile(path, input.samples, input.rate, input.channels, AudioRender::decodeTimeoutMs))
        return false;
    if (!mix.hasFormat())
        mix.takeFormatOf(input.rate, input.channels);
    AudioRender::convertFormat(input.samples, input.rate, input.channels, mix.rate, mix.channels);
    return true;
}

int percentOf(qsizetype done, qsizetype total)
{
    return int(double(done) * 100.0 / double(std::max<qsizetype>(total, 1)));
}

QString fileNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

}  // namespace

bool AudioRender::isRendering()
{
    return renderRunning;
}

bool AudioRender::renderPlaylist(const QList<Track>& tracks, const QString& outPath, int crossfadeMs,
                                 int bitrateKbps)
{
    if (tracks.isEmpty())
        return false;
    const RenderTurn turn;
    if (!turn.granted()) {
        emit logMessage(QStringLiteral("Render: another render is still running; try again when it has finished"));
        return false;
    }

    Mix mix;
    int processed = 0;
    for (const Track& track : tracks) {
        if (track.isCommand || track.isStream)
            continue;
        const QString text = track.displayText();
        emit progress(percentOf(processed, tracks.size()), QStringLiteral("Decoding ") + text);
        QCoreApplication::processEvents();

        Input input;
        if (decodeForMix(*this, track.filePath, mix, input)) {
            if (input.wasConverted(mix)) {
                emit logMessage(QStringLiteral("Resampled %1 (%2 Hz/%3ch -> %4 Hz/%5ch)")
                                    .arg(text)
                                    .arg(input.rate)
                                    .arg(input.channels)
                                    .arg(mix.rate)
                                    .arg(mix.channels));
            }
            const double gain = TrackParams::load(track.filePath).level;
            mix.append(input.samples.constData(), input.samples.size() / mix.channels, crossfadeMs, gain);
        }
        ++processed;
    }

    if (mix.samples.isEmpty()) {
        emit logMessage(QStringLiteral("Render: nothing to write"));
        return false;
    }
    emit progress(95, QStringLiteral("Writing ") + fileNameOf(outPath));
    QCoreApplication::processEvents();

    clipToFullScale(mix.samples);
    QString error;
    if (!writeAudioFile(mix.samples, mix.rate, mix.channels, outPath, bitrateKbps, &error)) {
        emit logMessage(QStringLiteral("Render: ") + error);
        return false;
    }
    emit progress(100, QStringLiteral("Done"));
    emit logMessage(QStringLiteral("Render: wrote %1 (%2 tracks)").arg(fileNameOf(outPath)).arg(processed));
    return true;
}

bool AudioRender::renderSegments(const QList<RenderSegment>& segments, const QString& outPath, int crossfadeMs,
                                 int bitrateKbps)
{
    if (segments.isEmpty())
        return false;
    const RenderTurn turn;
    if (!turn.granted()) {
        emit logMessage(QStringLiteral("Teaser: another render is still running; try again when it has finished"));
        return false;
    }

    Mix mix;
    for (qsizetype n = 0; n < segments.size(); ++n) {
        const RenderSegment& segment = segments.at(n);
        emit progress(percentOf(n, segments.size()), QStringLiteral("Decoding ") + fileNameOf(segment.path));
        QCoreApplication::processEvents();

        Input input;
        if (!decodeForMix(*this, segment.path, mix, input))
            continue;

        // The cut, in output frames.
        const qint64 total = input.samples.size() / mix.channels;
        const qint64 startProduct = segment.startMs * mix.rate;
        const qint64 first = startProduct >= 1000 ? startProduct / 1000 : 0;
        if (first >= total)
            continue;
        const qint64 lengthProduct = segment.lengthMs * mix.rate;
        const qint64 last = segment.lengthMs <= 0 || lengthProduct < 1000 ? total
                                                                          : std::min(first + lengthProduct / 1000, total);
        if (last > first)
            mix.append(input.samples.constData() + first * mix.channels, last - first, crossfadeMs, 1.0);
    }

    if (mix.samples.isEmpty()) {
        emit logMessage(QStringLiteral("Teaser: nothing to assemble"));
        return false;
    }
    clipToFullScale(mix.samples);
    QString error;
    const bool written = writeAudioFile(mix.samples, mix.rate, mix.channels, outPath, bitrateKbps, &error);
    if (written)
        emit logMessage(QStringLiteral("Teaser: wrote %1 (%2 elements)").arg(fileNameOf(outPath)).arg(segments.size()));
    else
        emit logMessage(QStringLiteral("Teaser: ") + error);
    emit progress(100, QStringLiteral("Done"));
    return written;
}

bool AudioRender::writeAudioFile(const SampleBuffer& samples, int sampleRate, int channels, const QString& path,
                                 int bitrateKbps, QString* errorText)
{
    return AudioFileWriter::write(samples, sampleRate, channels, path, bitrateKbps, errorText);
}
