/*
 * Checks AudioRender in two ways: its sample arithmetic on small hand-made buffers, and its
 * decoder on real audio files that are generated into a folder of their own. Buffers are
 * interleaved, so frame f of channel c sits at f * channels + c, and the expected sizes and
 * offsets follow from that. Tables of rows feed the slot of the same name without the _data
 * ending, which runs once per row. The decoder hands back samples, rate and channel count through
 * references and reports trouble by signal, so its tests look at both. The tests share no state:
 * whatever one needs, it makes itself.
 */
#include "AudioFixtures.h"
#include "AudioRender.h"
#include "TestMain.h"
#include "ToolsTestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>

#include <sys/stat.h>

#include <cmath>

using namespace ToolsTestSupport;

namespace {

// Writes the frame number plus 1000 per channel into the samples, so a misplaced frame or swapped
// channel shows in the value itself. Two frames of two channels are 0, 1000, 1, 1001.
SampleBuffer ramp(int frames, int channels)
{
    SampleBuffer samples(qsizetype(frames) * channels);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            samples[f * channels + c] = float(f + 1000 * c);
    return samples;
}

// Takes the first argument of each recorded emission, in the order they came, so the spied signal
// must carry at least one argument.
QStringList logLines(const QSignalSpy& spy)
{
    QStringList lines;
    for (const QList<QVariant>& call : spy)
        lines << call.at(0).toString();
    return lines;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is not a
// test but fills the table for its partner, so the two names have to stay in step.
class AudioRenderTest : public QObject
{
    Q_OBJECT

private slots:
    void channelConversion_data();
    void channelConversion();
    void rateConversionIsAlignedOnBothEnds_data();
    void rateConversionIsAlignedOnBothEnds();
    void conversionWithoutAFormatChangesNothing_data();
    void conversionWithoutAFormatChangesNothing();

    void mixGrowsWithSilenceBeforeTheOffset();
    void crossfadeKeepsConstantPower();
    void fadeLongerThanTheClipNeverReachesFullLevel();
    void gainScalesTheClipInsideAndAfterTheFade();
    void mixWithoutFadeIsAPlainSum();
    void clippingToFullScale();

    void decodesAtTheFilesOwnFormat_data();
    void decodesAtTheFilesOwnFormat();
    void sampleFormatsBecomeFullScaleFloats();
    void laterAudioInAnotherFormatIsConverted();
    void decodeFailures_data();
    void decodeFailures();
    void aLocalNameNeverOpensANetworkAddress();
    void decodeCutOffByTheTimeLimitIsAFailure();
    void eventsAreServedWhileDecoding();

    void renderPathSuffix_data();
    void renderPathSuffix();
    void filesToNormalize();
};

void AudioRenderTest::channelConversion_data()
{
    QTest::addColumn<SampleBuffer>("input");
    QTest::addColumn<int>("fromChannels");
    QTest::addColumn<int>("toChannels");
    QTest::addColumn<SampleBuffer>("expected");

    QTest::newRow("mono to stereo duplicates") << SampleBuffer{0.1f, -0.2f} << 1 << 2
                                               << SampleBuffer{0.1f, 0.1f, -0.2f, -0.2f};
    // (0.5 + 0.25) / 2 is 0.375 and (-1 + 1) / 2 is 0. These values are exact in binary, so no
    // rounding enters the comparison.
    QTest::newRow("stereo to mono averages") << SampleBuffer{0.5f, 0.25f, -1.0f, 1.0f} << 2 << 1
                                             << SampleBuffer{0.375f, 0.0f};
    // The frames are 1 to 6 and 7 to 12; channels three to six are dropped, not mixed in, which
    // leaves 1, 2 and 7, 8.
    QTest::newRow("six to two keeps the first two") << SampleBuffer{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12} << 6 << 2
                                                    << SampleBuffer{1, 2, 7, 8};
    // Channels without a source take the last one there is: the frame 1, 2 becomes 1, 2, 2, 2.
    QTest::newRow("two to four repeats the last") << SampleBuffer{1, 2, 3, 4} << 2 << 4
                                                  << SampleBuffer{1, 2, 2, 2, 3, 4, 4, 4};
    // Three samples at two channels are one whole frame and a half. 0.9 has no partner, so only
    // the average of the first two comes out.
    QTest::newRow("a trailing partial frame is dropped") << SampleBuffer{0.5f, 0.5f, 0.9f} << 2 << 1
                                                         << SampleBuffer{0.5f};
}

void AudioRenderTest::channelConversion()
{
    QFETCH(SampleBuffer, input);
    QFETCH(int, fromChannels);
    QFETCH(int, toChannels);
    QFETCH(SampleBuffer, expected);

    // The rate is the same on both sides, so only the channel mapping is at work. The buffer is
    // converted in place.
    AudioRender::convertFormat(input, 44100, fromChannels, 44100, toChannels);
    QCOMPARE(input, expected);
}

void AudioRenderTest::rateConversionIsAlignedOnBothEnds_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("fromRate");
    QTest::addColumn<int>("toRate");
    QTest::addColumn<int>("expectedFrames");

    // The expected counts are frames * toRate / fromRate rounded down: 10 * 48000 / 44100 is 10.88
    // and gives 10, while 1 * 44100 / 48000 is 0.92 and gives none.
    QTest::newRow("22050 to 44100 doubles") << 100 << 22050 << 44100 << 200;
    QTest::newRow("44100 to 48000, 10 frames stay 10") << 10 << 44100 << 48000 << 10;
    QTest::newRow("48000 to 44100") << 4800 << 48000 << 44100 << 4410;
    QTest::newRow("one frame down to none") << 1 << 48000 << 44100 << 0;
    QTest::newRow("one frame up stays one") << 1 << 44100 << 48000 << 1;
}

void AudioRenderTest::rateConversionIsAlignedOnBothEnds()
{
    QFETCH(int, frames);
    QFETCH(int, fromRate);
    QFETCH(int, toRate);
    QFETCH(int, expectedFrames);

    // A ramp makes linear interpolation exact: output frame i of channel c
    // lies at i * step on the input's time line.
    SampleBuffer samples = ramp(frames, 2);
    AudioRender::convertFormat(samples, fromRate, 2, toRate, 2);
    QCOMPARE(samples.size(), qsizetype(expectedFrames) * 2);
    // With no frames left there is nothing to index, and the reads below would go past the end.
    if (expectedFrames == 0)
        return;
    QCOMPARE(samples.at(0), 0.0f);
    QCOMPARE(samples.at(1), 1000.0f);
    // The first and last frames of input and output coincide, so the step comes from the frame
    // counts and not from the rates: 100 frames to 200 gives 99 / 199, about 0.497, not 0.5. A
    // single output frame would make the divisor zero; its step is only ever multiplied by 0.
    const double step = expectedFrames > 1 ? double(frames - 1) / double(expectedFrames - 1) : double(frames - 1);
    for (int i = 0; i < expectedFrames; ++i) {
        // The tolerance leaves room for float spacing, which is about 0.0005 for values near 4800.
        QVERIFY2(std::abs(samples.at(2 * i) - i * step) < 1e-3, qPrintable(QString::number(i)));
        QVERIFY(std::abs(samples.at(2 * i + 1) - (1000.0 + i * step)) < 1e-3);
    }
    if (expectedFrames > 1)
        QCOMPARE(samples.at(2 * (expectedFrames - 1)), float(frames - 1));
}

void AudioRenderTest::conversionWithoutAFormatChangesNothing_data()
{
    QTest::addColumn<int>("fromRate");
    QTest::addColumn<int>("fromChannels");
    QTest::addColumn<int>("toRate");
    QTest::addColumn<int>("toChannels");

    // Each row spoils one of the four numbers and leaves the others usable. The first, for
    // instance, still asks for two channels to become one, so a conversion that went ahead with
    // the valid half would show.
    QTest::newRow("no source rate") << 0 << 2 << 44100 << 1;
    QTest::newRow("no source channels") << 44100 << 0 << 44100 << 1;
    QTest::newRow("negative target rate") << 44100 << 2 << -1 << 1;
    QTest::newRow("no target channels") << 44100 << 2 << 48000 << 0;
}

void AudioRenderTest::conversionWithoutAFormatChangesNothing()
{
    QFETCH(int, fromRate);
    QFETCH(int, fromChannels);
    QFETCH(int, toRate);
    QFETCH(int, toChannels);

    SampleBuffer samples = ramp(8, 2);
    const SampleBuffer before = samples;
    AudioRender::convertFormat(samples, fromRate, fromChannels, toRate, toChannels);
    QCOMPARE(samples, before);
    // The opposite case: both formats are valid, but there are no samples to convert.
    SampleBuffer empty;
    AudioRender::convertFormat(empty, 44100, 2, 48000, 1);
    QVERIFY(empty.isEmpty());
}

void AudioRenderTest::mixGrowsWithSilenceBeforeTheOffset()
{
    SampleBuffer mix;
    // The offset counts frames, not samples: 5 frames of 2 channels put 10 zeros before the clip,
    // and the mix grows from nothing to 14 samples.
    AudioRender::mixInto(mix, SampleBuffer{0.5f, -0.5f, 0.25f, -0.25f}, 5, 0, 2, 1.0);
    QCOMPARE(mix, (SampleBuffer{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5f, -0.5f, 0.25f, -0.25f}));

    // An empty clip, or a channel count of zero, leaves the mix as it was, in size as well as in
    // content.
    SampleBuffer untouched{0.1f, 0.2f};
    AudioRender::mixInto(untouched, SampleBuffer{}, 0, 0, 2, 1.0);
    AudioRender::mixInto(untouched, SampleBuffer{1, 1}, 0, 0, 0, 1.0);
    QCOMPARE(untouched, (SampleBuffer{0.1f, 0.2f}));
}

void AudioRenderTest::crossfadeKeepsConstantPower()
{
    // The outgoing material alone and the incoming clip alone trace the two
    // halves of the fade; their squares add up to full power throughout.
    constexpr int fade = 100;
    SampleBuffer outgoing(fade, 1.0f);
    AudioRender::mixInto(outgoing, SampleBuffer(fade, 0.0f), 0, fade, 1, 1.0);
    SampleBuffer incoming(fade, 0.0f);
    AudioRender::mixInto(incoming, SampleBuffer(fade, 1.0f), 0, fade, 1, 1.0);

    QCOMPARE(outgoing.at(0), 1.0f);
    QCOMPARE(incoming.at(0), 0.0f);  // the clip contributes nothing at the first frame
    for (int i = 0; i < fade; ++i) {
        // The fade runs over a quarter turn. At frame 50 the angle is 45 degrees and both levels
        // are 0.707, whose squares add up to 1. The last fade frame, 99, is still just short of
        // the full turn; frame 100 is the first one past it.
        const double angle = double(i) / fade * M_PI / 2;
        QVERIFY(std::abs(outgoing.at(i) - std::cos(angle)) < 1e-6);
        QVERIFY(std::abs(incoming.at(i) - std::sin(angle)) < 1e-6);
        QVERIFY(std::abs(outgoing.at(i) * outgoing.at(i) + incoming.at(i) * incoming.at(i) - 1.0) < 1e-5);
    }
    // Past the fade the clip is simply added.
    SampleBuffer longer(fade, 0.5f);
    // The clip is 10 frames longer than the mix, which grows to 110. Frame 100 lies beyond the old
    // material, so it holds the clip's 0.25 alone.
    AudioRender::mixInto(longer, SampleBuffer(fade + 10, 0.25f), 0, fade, 1, 1.0);
    QCOMPARE(longer.size(), qsizetype(fade + 10));
    QCOMPARE(longer.at(fade), 0.25f);
}

void AudioRenderTest::fadeLongerThanTheClipNeverReachesFullLevel()
{
    SampleBuffer mix;
    // The fade keeps its length of 40 although the clip has only 10 frames. Frame 9 is therefore
    // at sin(20.25 degrees), about 0.346; a fade shortened to the clip would already have reached
    // 0.988 there.
    AudioRender::mixInto(mix, SampleBuffer(10, 1.0f), 0, 40, 1, 1.0);
    QCOMPARE(mix.size(), qsizetype(10));
    QVERIFY(std::abs(mix.at(9) - std::sin(9.0 / 40 * M_PI / 2)) < 1e-6);
    QVERIFY(mix.at(9) < 0.4f);
}

void AudioRenderTest::gainScalesTheClipInsideAndAfterTheFade()
{
    SampleBuffer mix(4, 0.0f);
    // The mix is silent, so the result is the clip alone: gain times the fade curve for four
    // frames, about 0.354 at frame 2, then a flat 0.5.
    AudioRender::mixInto(mix, SampleBuffer(8, 1.0f), 0, 4, 1, 0.5);
    for (int i = 0; i < 4; ++i)
        QVERIFY(std::abs(mix.at(i) - 0.5 * std::sin(i / 4.0 * M_PI / 2)) < 1e-6);
    for (int i = 4; i < 8; ++i)
        QCOMPARE(mix.at(i), 0.5f);
}

void AudioRenderTest::mixWithoutFadeIsAPlainSum()
{
    SampleBuffer mix{0.5f, 0.5f, 0.5f, 0.5f};
    // An offset of one frame begins at sample 2, and the gain doubles the clip: 0.5 + 0.5 is 1.0
    // and 0.5 - 0.5 is 0. The first frame stays untouched.
    AudioRender::mixInto(mix, SampleBuffer{0.25f, -0.25f}, 1, 0, 2, 2.0);
    QCOMPARE(mix, (SampleBuffer{0.5f, 0.5f, 1.0f, 0.0f}));
}

void AudioRenderTest::clippingToFullScale()
{
    // Values already in range, -1.0 included, pass unchanged. NaN needs care of its own, as it
    // compares false with both limits; it has to come out as silence.
    SampleBuffer samples{1.4f, -1.4f, 0.5f, -1.0f, std::nanf("")};
    AudioRender::clipToFullScale(samples);
    QCOMPARE(samples, (SampleBuffer{1.0f, -1.0f, 0.5f, -1.0f, 0.0f}));
}

void AudioRenderTest::decodesAtTheFilesOwnFormat_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channels");

    // No two rows share both rate and channel count, so a decoder that settled on one fixed output
    // format would fail here.
    QTest::newRow("wav 48000 mono") << "wav" << 48000 << 1;
    QTest::newRow("flac 22050 stereo") << "flac" << 22050 << 2;
    QTest::newRow("mp3 44100 stereo") << "mp3" << 44100 << 2;
    QTest::newRow("ogg 32000 mono") << "ogg" << 32000 << 1;
    QTest::newRow("m4a 48000 stereo") << "m4a" << 48000 << 2;
}

void AudioRenderTest::decodesAtTheFilesOwnFormat()
{
    QFETCH(QString, extension);
    QFETCH(int, sampleRate);
    QFETCH(int, channels);

    const QString folder = TestEnvironment::makeFolder(QStringLiteral("own-format-") + extension);
    const QString path = AudioFixtures::tone(folder + "/tone." + extension, 1000, 2.0, 0.5, sampleRate, channels);
    QVERIFY(!path.isEmpty());

    AudioRender render;
    QSignalSpy log(&render, &AudioRender::logMessage);
    SampleBuffer samples;
    // -1 is no possible result, so the comparisons below prove that decodeFile has set both
    // values.
    int rate = -1;
    int count = -1;
    QVERIFY(render.decodeFile(path, samples, rate, count, AudioRender::decodeTimeoutMs));
    QCOMPARE(rate, sampleRate);
    QCOMPARE(count, channels);
    QVERIFY(log.isEmpty());
    // Dividing by the channel count turns samples into frames. The tolerance of 0.1 s allows for
    // the padding that lossy codecs may add.
    const double seconds = double(samples.size() / channels) / sampleRate;
    QVERIFY2(std::abs(seconds - 2.0) < 0.1, qPrintable(QString::number(seconds)));
    // A 0.5 sine: RMS 0.354 on every channel.
    for (int c = 0; c < channels; ++c)
        QVERIFY(std::abs(rms(samples, channels, c, sampleRate / 2, sampleRate) - 0.354) < 0.02);
}

void AudioRenderTest::sampleFormatsBecomeFullScaleFloats()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("sample-formats"));
    // Samples are divided by 32768, so the lowest value is exactly -1.0, 16384 is 0.5, and the
    // highest stays just below 1.0.
    const QString s16 = writeWav16(folder + "/s16.wav", 8000, 1, {-32768, 32767, 0, 16384});
    QVERIFY(!s16.isEmpty());
    const QString u8 = folder + "/u8.wav";
    QVERIFY(AudioFixtures::runFfmpeg({"-i", s16, "-c:a", "pcm_u8", u8}));

    AudioRender render;
    SampleBuffer samples;
    int rate = 0;
    int channels = 0;
    QVERIFY(render.decodeFile(s16, samples, rate, channels, AudioRender::decodeTimeoutMs));
    QCOMPARE(samples, (SampleBuffer{-1.0f, 32767.0f / 32768.0f, 0.0f, 0.5f}));

    // Unsigned 8-bit: 0 is -1.0 and 128 is 0.
    samples.clear();
    QVERIFY(render.decodeFile(u8, samples, rate, channels, AudioRender::decodeTimeoutMs));
    // Four samples and not eight, because the buffer was emptied before this decode. Sample 1 is
    // left out of the checks below: 32767 has no exact counterpart in 8 bits.
    QCOMPARE(samples.size(), qsizetype(4));
    QCOMPARE(samples.at(0), -1.0f);
    QCOMPARE(samples.at(2), 0.0f);
    QCOMPARE(samples.at(3), 0.5f);

    // Samples are appended to what the caller passes.
    SampleBuffer appended{0.75f};
    QVERIFY(render.decodeFile(s16, appended, rate, channels, AudioRender::decodeTimeoutMs));
    QCOMPARE(appended.size(), qsizetype(5));
    QCOMPARE(appended.at(0), 0.75f);
}

void AudioRenderTest::laterAudioInAnotherFormatIsConverted()
{
    // One MP3 stream whose second half is 22050 Hz mono after a first half of
    // 44100 Hz stereo: everything comes out in one format, each half at its
    // own length and level.
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("format-change"));
    const QString first = AudioFixtures::tone(folder + "/first.mp3", 440, 1.0, 0.5, 44100, 2);
    const QString second = AudioFixtures::tone(folder + "/second.mp3", 880, 1.0, 0.5, 22050, 1);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    const QString joined = folder + "/joined.mp3";
    QFile out(joined);
    QVERIFY(out.open(QIODevice::WriteOnly));
    // MP3 frames carry their own headers, so two files set end to end still read as one stream
    // whose format changes midway.
    out.write(readAll(first) + readAll(second));
    out.close();

    AudioRender render;
    SampleBuffer samples;
    int rate = 0;
    int channels = 0;
    QVERIFY(render.decodeFile(joined, samples, rate, channels, AudioRender::decodeTimeoutMs));
    // Either half's format may be the one chosen; what counts is that the whole result is in it.
    QVERIFY(rate == 44100 || rate == 22050);
    QVERIFY(channels == 1 || channels == 2);
    const double seconds = double(samples.size() / channels) / rate;
    // Left unconverted, the 22050 mono samples of the second half would pass for 0.25 s of 44100
    // Hz stereo, and the total would be near 1.25 s.
    QVERIFY2(std::abs(seconds - 2.0) < 0.15, qPrintable(QString::number(seconds)));
    for (int c = 0; c < channels; ++c) {
        // The two windows, 0.25 to 0.75 s and 1.25 to 1.75 s, keep clear of the join and of both
        // ends, where the level is not steady.
        QVERIFY(std::abs(rms(samples, channels, c, rate / 4, rate * 3 / 4) - 0.354) < 0.03);
        QVERIFY(std::abs(rms(samples, channels, c, rate * 5 / 4, rate * 7 / 4) - 0.354) < 0.03);
    }
}

void AudioRenderTest::decodeFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expectedLog");  // empty: no message at all

    QTest::newRow("missing file") << "missing" << "Could not decode missing.mp3";
    QTest::newRow("not audio") << "corrupt" << "Could not decode corrupt.mp3";
    QTest::newRow("a folder") << "folder" << "Could not decode folder.wav";
    // Opening a pipe for reading normally waits until someone opens it for writing, and nobody
    // does here. A decoder that waited would hang the test.
    QTest::newRow("a named pipe never blocks") << "fifo" << "Could not decode fifo.wav";
    // A valid WAV with no samples still counts as a failure, but a quiet one.
    QTest::newRow("a file without audio") << "empty" << "";
}

void AudioRenderTest::decodeFailures()
{
    QFETCH(QString, kind);
    QFETCH(QString, expectedLog);

    const QString folder = TestEnvironment::makeFolder(QStringLiteral("failures-") + kind);
    QString path;
    if (kind == "missing") {
        path = folder + "/missing.mp3";
    } else if (kind == "corrupt") {
        path = AudioFixtures::corrupt(folder + "/corrupt.mp3");
    } else if (kind == "folder") {
        path = folder + "/folder.wav";
        QVERIFY(QDir().mkpath(path));
    } else if (kind == "fifo") {
        path = folder + "/fifo.wav";
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        path = writeWav16(folder + "/empty.wav", 44100, 2, {});
    }

    AudioRender render;
    QSignalSpy log(&render, &AudioRender::logMessage);
    SampleBuffer samples;
    // Starting from -1 shows that a failed decode resets rate and channels to 0 and does not
    // merely leave them alone.
    int rate = -1;
    int channels = -1;
    QVERIFY(!render.decodeFile(path, samples, rate, channels, AudioRender::decodeTimeoutMs));
    QVERIFY(samples.isEmpty());
    QCOMPARE(rate, 0);
    QCOMPARE(channels, 0);
    // An empty expectation means no message at all, not one message with empty text.
    QCOMPARE(logLines(log), expectedLog.isEmpty() ? QStringList() : QStringList{expectedLog});
}

void AudioRenderTest::aLocalNameNeverOpensANetworkAddress()
{
    QTcpServer server;
    // The server really listens, on a port the system picks, so an attempt to fetch the address
    // would get through and be seen.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString path = QStringLiteral("http://127.0.0.1:%1/song.mp3").arg(server.serverPort());

    AudioRender render;
    QSignalSpy log(&render, &AudioRender::logMessage);
    SampleBuffer samples;
    int rate = 0;
    int channels = 0;
    QVERIFY(!render.decodeFile(path, samples, rate, channels, AudioRender::decodeTimeoutMs));
    QCOMPARE(logLines(log), QStringList{"Could not decode song.mp3"});
    // The server notices connections only while events are processed, so the wait gives a stray
    // one time to appear.
    QTest::qWait(100);
    QVERIFY(!server.hasPendingConnections());
}

void AudioRenderTest::decodeCutOffByTheTimeLimitIsAFailure()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("time-limit"));
    // Four minutes of audio are far more than the limit of 1 ms below leaves time to decode.
    const QString path = AudioFixtures::tone(folder + "/long.flac", 440, 240.0, 0.5, 44100, 2);
    QVERIFY(!path.isEmpty());

    AudioRender render;
    QSignalSpy log(&render, &AudioRender::logMessage);
    SampleBuffer samples;
    int rate = -1;
    int channels = -1;
    QVERIFY(!render.decodeFile(path, samples, rate, channels, 1));
    // Nothing decoded before the cut-off is handed out, so a caller cannot take a part for the
    // whole file.
    QVERIFY(samples.isEmpty());
    QCOMPARE(rate, 0);
    QCOMPARE(logLines(log), QStringList{"Could not decode long.flac (time limit)"});

    // With time enough, the same file decodes whole.
    QVERIFY(render.decodeFile(path, samples, rate, channels, AudioRender::decodeTimeoutMs));
    // FLAC is lossless and adds no padding, so the length is exact: 240 * 44100 is 10584000
    // frames.
    QCOMPARE(samples.size() / 2, qsizetype(240 * 44100));
}

void AudioRenderTest::eventsAreServedWhileDecoding()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("events"));
    const QString path = AudioFixtures::tone(folder + "/tone.flac", 440, 60.0, 0.5, 44100, 2);
    QVERIFY(!path.isEmpty());

    bool served = false;
    // A timer of 0 ms fires only once events are processed. Nothing but decodeFile can do that
    // before the check at the end.
    QTimer::singleShot(0, this, [&] { served = true; });
    AudioRender render;
    SampleBuffer samples;
    int rate = 0;
    int channels = 0;
    QVERIFY(render.decodeFile(path, samples, rate, channels, AudioRender::decodeTimeoutMs));
    QVERIFY(served);
}

void AudioRenderTest::renderPathSuffix_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("expected");

    QTest::newRow("appended") << "/shows/monday" << "mp3" << "/shows/monday.mp3";
    // The suffix is matched without regard to case, and the path keeps the spelling it came with.
    QTest::newRow("kept in any letter case") << "/shows/monday.MP3" << "mp3" << "/shows/monday.MP3";
    QTest::newRow("another suffix is kept before it") << "/shows/monday.wav" << "mp3" << "/shows/monday.wav.mp3";
    QTest::newRow("wav") << "/shows/monday" << "wav" << "/shows/monday.wav";
}

void AudioRenderTest::renderPathSuffix()
{
    QFETCH(QString, path);
    QFETCH(QString, extension);
    QFETCH(QString, expected);
    QCOMPARE(AudioRender::withFormatSuffix(path, extension), expected);
}

void AudioRenderTest::filesToNormalize()
{
    Track stop;
    stop.isCommand = true;
    stop.command = "stop";
    Track stream;
    stream.isStream = true;
    // The stream has a path too, so only its flag can keep it out of the list.
    stream.filePath = "http://127.0.0.1:9/live";
    Track empty;
    Track song;
    song.filePath = "/music/a.mp3";
    Track other;
    other.filePath = "/music/b.flac";
    // Six tracks give three paths: the command, the stream and the track without a path fall away.
    // Order is kept, and a file listed twice is returned twice.
    QCOMPARE(AudioRender::measurableFiles({song, stop, stream, empty, other, song}),
             (QStringList{"/music/a.mp3", "/music/b.flac", "/music/a.mp3"}));
    QVERIFY(AudioRender::measurableFiles({stop, stream}).isEmpty());
}

// The class is declared in a source file, so its generated meta-object code has to be included
// here, after the class.
OV_TEST_MAIN(AudioRenderTest)
#include "tst_audiorender.moc"
