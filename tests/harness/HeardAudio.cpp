/*
 * Measures 16-bit stereo PCM at 44.1 kHz for loudness, silence and pitch. Loudness is judged over
 * 10 ms windows through windowPeak, while silences works on windows of about 1 ms and supplies the
 * list that the other functions turn into lengths, joined runs or text. Pitch comes either from
 * counting zero crossings or from toneLevel, on which firstFrameWithTone and then toneOnsetFrame
 * build. No state is kept between calls.
 */
#include "HeardAudio.h"

#include <QStringList>

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace HeardAudio {

namespace {


// 10 ms at 44.1 kHz; a tenth of it, rounded down to 44 frames, serves as the 1 ms window.
constexpr int windowFrames = 441;

// The pointer looks into the array's own buffer, so it holds only while `pcm` lives unchanged.
// Left samples sit at even indexes, right ones at odd.
const qint16* samples(const QByteArray& pcm)
{
    return reinterpret_cast<const qint16*>(pcm.constData());
}

qsizetype frames(const QByteArray& pcm)
{
    return pcm.size() / 4;
}

// Reads a whole window without a bounds check, so callers first make sure that it ends within the
// recording. Dividing by 32768 maps the lowest sample, -32768, to exactly 1.0.
double windowPeak(const QByteArray& pcm, qsizetype firstFrame)
{
    double peak = 0.0;
    const qint16* data = samples(pcm);
    for (qsizetype frame = firstFrame; frame < firstFrame + windowFrames; ++frame) {
        peak = std::max({peak, std::abs(double(data[2 * frame])) / 32768.0,
                         std::abs(double(data[2 * frame + 1])) / 32768.0});
    }
    return peak;
}

}  // namespace

int firstSoundMs(const QByteArray& pcm, double threshold)
{
    for (qsizetype at = 0; at + windowFrames <= frames(pcm); at += windowFrames) {
        if (windowPeak(pcm, at) > threshold)
            return int(at * 1000 / 44100);
    }
    return -1;
}

double firstToneHz(const QByteArray& pcm, double threshold, int skipMs, int spanMs)
{
    const int start = firstSoundMs(pcm, threshold);
    if (start < 0)
        return 0.0;
    const qsizetype from = qsizetype(start + skipMs) * 44100 / 1000;
    const qsizetype to = from + qsizetype(spanMs) * 44100 / 1000;
    // The span must fit whole: a shorter stretch divided by the full `spanMs` would give too low a
    // pitch.
    if (to > frames(pcm))
        return 0.0;
    const qint16* data = samples(pcm);
    int crossings = 0;
    for (qsizetype frame = from + 1; frame < to; ++frame) {
        if ((data[2 * (frame - 1)] < 0) != (data[2 * frame] < 0))
            ++crossings;
    }
    // A cycle crosses zero twice: 440 Hz over 300 ms gives about 264 crossings, and 264 / 2 / 0.3
    // = 440. One crossing more or less shifts the result by about 1.7 Hz.
    return crossings / 2.0 / (spanMs / 1000.0);
}

int loudMs(const QByteArray& pcm, double threshold)
{
    int loud = 0;
    for (qsizetype at = 0; at + windowFrames <= frames(pcm); at += windowFrames) {
        if (windowPeak(pcm, at) > threshold)
            loud += 10;
    }

    return loud;
}

QList<double> windowPeaks(const QByteArray& pcm)
{
    QList<double> peaks;
    for (qsizetype at = 0; at + windowFrames <= frames(pcm); at += windowFrames)
        peaks << windowPeak(pcm, at);
    return peaks;
}

QList<Silence> silences(const QByteArray& pcm, double floor)
{
    constexpr qsizetype millisecond = windowFrames / 10;
    QList<bool> loud;
    const qint16* data = samples(pcm);
    for (qsizetype at = 0; at + millisecond <= frames(pcm); at += millisecond) {
        int peak = 0;
        for (qsizetype i = at * 2; i < (at + millisecond) * 2; ++i)
            peak = std::max(peak, std::abs(int(data[i])));
        // With a floor of 0.01 the limit is 327.68, so a peak of 327 is still silence and 328 is
        // sound.
        loud << (peak > floor * 32768.0);
    }
    QList<Silence> found;
    int run = 0;
    // Going from the first loud window to the last leaves out the quiet before and after. With no
    // loud window indexOf gives -1 and the loop does not run. A run is stored when the next loud
    // window ends it.
    for (qsizetype at = loud.indexOf(true); at >= 0 && at <= loud.lastIndexOf(true); ++at) {
        if (loud.at(at)) {
            if (run > 0)
                found << Silence{int(at) - run, run};
            run = 0;
        } else {
            ++run;
        }
    }
    return found;
}

QList<int> silencesMs(const QByteArray& pcm, double floor)
{
    QList<int> lengths;
    for (const Silence& silence : silences(pcm, floor))
        lengths << silence.lengthMs;
    return lengths;
}

int silenceAtEndMs(const QByteArray& pcm, double floor)
{
    const qint16* data = samples(pcm);
    const double limit = floor * 32768.0;
    qsizetype at = frames(pcm);
    // Frame `at - 1` has its left sample at 2 * (at - 1) and its right one at 2 * at - 1; both
    // must be quiet to step back.
    while (at > 0 && std::abs(int(data[2 * (at - 1)])) <= limit && std::abs(int(data[2 * at - 1])) <= limit)
        --at;
    if (at == 0)
        return -1;
    return int((frames(pcm) - at) * 1000 / 44100);
}

QList<int> joinedSilencesMs(const QByteArray& pcm, int gapMs, double floor)
{
    QList<int> lengths;
    int lastEndMs = 0;
    for (const Silence& silence : silences(pcm, floor)) {
        // The sound in between is added too. With `gapMs` 20, a silence from 100 to 150 ms and one
        // of 30 ms starting at 160 become 50 + 10 + 30 = 90 ms.
        if (!lengths.isEmpty() && silence.startMs - lastEndMs < gapMs)
            lengths.last() += silence.startMs - lastEndMs + silence.lengthMs;
        else
            lengths << silence.lengthMs;
        lastEndMs = silence.startMs + silence.lengthMs;
    }
    return lengths;
}

QString silencesText(const QByteArray& pcm, double floor)
{
    QStringList parts;
    for (const Silence& silence : silences(pcm, floor))
        parts << QStringLiteral("at %1 ms: %2 ms").arg(silence.startMs).arg(silence.lengthMs);
    return parts.isEmpty() ? QStringLiteral("no silence") : parts.join(QStringLiteral(", "));
}

qsizetype firstSampleFrame(const QByteArray& pcm, double level)
{
    const qint16* data = samples(pcm);
    for (qsizetype frame = 0; frame < frames(pcm); ++frame) {
        if (std::abs(int(data[2 * frame])) > level * 32768)
            return frame;
    }
    return -1;
}

// Goertzel's algorithm on the left channel.
double toneLevel(const QByteArray& pcm, qsizetype fromFrame, qsizetype count, double hz)
{
    if (fromFrame < 0 || count <= 0 || fromFrame + count > frames(pcm))
        return 0.0;
    const qint16* data = samples(pcm);
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * hz / 44100.0);
    double previous = 0.0;
    double beforePrevious = 0.0;
    for (qsizetype frame = fromFrame; frame < fromFrame + count; ++frame) {
        const double value = data[2 * frame] / 32768.0 + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = value;
    }
    const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    // A sine of amplitude A filling the stretch with whole cycles gives a magnitude of A * count /
    // 2, hence the factor. Rounding can leave `power` just below zero, which sqrt must not get.
    return 2.0 * std::sqrt(std::max(power, 0.0)) / double(count);
}

qsizetype firstFrameWithTone(const QByteArray& pcm, qsizetype fromFrame, double hz, double level)
{
    for (qsizetype at = std::max<qsizetype>(fromFrame, 0); at + windowFrames <= frames(pcm); at += windowFrames / 2) {
        if (toneLevel(pcm, at, windowFrames, hz) >= level)
            return at;
    }
    return -1;
}

qsizetype toneOnsetFrame(const QByteArray& pcm, qsizetype fromFrame, double hz, double amplitude)
{
    const qsizetype found = firstFrameWithTone(pcm, fromFrame, hz, amplitude / 2);
    if (found < 0)
        return -1;
    // The window's share of the tone grows as the window slides over its
    // start: half of it is in once the window's middle has reached it.
    constexpr qsizetype step = 10;
    qsizetype at = found;
    // Refines the coarse find, made in steps of 220 frames, by walking back 10 frames at a time
    // while half the amplitude is still reached, but not to before `fromFrame`.
    while (at - step >= std::max<qsizetype>(fromFrame, 0) && toneLevel(pcm, at - step, windowFrames, hz) >= amplitude / 2)
        at -= step;
    return at + windowFrames / 2;
}

int fadeInMs(const QByteArray& pcm, double fullLevel)
{
    const qint16* data = samples(pcm);
    const qsizetype count = frames(pcm);
    const qsizetype first = firstSampleFrame(pcm);
    if (first < 0)
        return -1;
    constexpr qsizetype millisecond = windowFrames / 10;
    for (qsizetype at = first; at + millisecond <= count; at += millisecond) {
        int peak = 0;
        for (qsizetype i = at; i < at + millisecond; ++i)
            peak = std::max(peak, std::abs(int(data[2 * i])));
        if (peak >= 0.99 * fullLevel * 32768)
            return int((at - first) * 1000 / (windowFrames * 100));
    }
    return -1;
}

QString joinedMs(const QList<int>& values)
{
    QStringList texts;
    for (int value : values)
        texts << QString::number(value);
    return texts.join(QLatin1Char(' '));
}

}  // namespace HeardAudio
