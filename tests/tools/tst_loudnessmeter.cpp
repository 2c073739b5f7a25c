/*
 * Tests loudness measurement from single filter coefficients up to whole audio files. Synthetic
 * sines of known level are fed to the meter directly or written to files, which AudioRender then
 * measures or normalizes. The meter filters each sample, sums the power into 100 ms hops, forms
 * overlapping 400 ms blocks from these and averages the blocks that pass two gates. Several tests
 * read its hops, blocks and peak directly to check these steps one by one. Normalizing turns the
 * loudness into a gain, limits it by the peak and stores it as the track's level.
 */
#include "AudioFixtures.h"
#include "AudioRender.h"
#include "LoudnessMeter.h"
#include "MusicLibrary.h"
#include "TestMain.h"
#include "ToolsTestSupport.h"
#include "TrackParams.h"

#include <QAudioBuffer>
#include <QSignalSpy>
#include <QSqlQuery>

#include <algorithm>

#include <cmath>

using namespace ToolsTestSupport;

namespace {

// One piece of a test signal. tones() joins the pieces in list order, so {{3, -30}, {3, -18}} is
// three quiet seconds followed by three louder ones.
struct Stretch
{
    double seconds;
    double dbfs;  // peak level of the 1 kHz sine
};

// A 1 kHz sine (or several stretches of it at different levels) on every
// channel, as doubles for the meter.
QList<double> tones(const QList<Stretch>& stretches, int sampleRate, int channels, double frequency = 1000.0)
{
    QList<double> samples;
    // Counts on across the stretches, so the sine keeps its phase where the level changes instead
    // of starting again.
    qint64 frame = 0;
    for (const Stretch& stretch : stretches) {
        // Decibels to amplitude: -20 dBFS gives 10^-1 = 0.1.
        const double amplitude = std::pow(10.0, stretch.dbfs / 20.0);
        // Rounded, because a product just below a whole number would lose a frame when cut. The
        // 400 ms case needs all of its 19200 frames at 48 kHz to complete a block.
        const qint64 frames = qint64(std::llround(stretch.seconds * sampleRate));
        for (qint64 f = 0; f < frames; ++f, ++frame) {
            const double value = amplitude * std::sin(2.0 * M_PI * frequency * double(frame) / sampleRate);
            for (int c = 0; c < channels; ++c)
                samples << value;
        }
    }
    return samples;
}

double measure(const QList<double>& samples, int channels, int sampleRate)
{
    LoudnessMeter meter;
    meter.addInterleaved(samples, channels, sampleRate);
    return meter.integratedLoudness();
}

// Scales by 32768 and clamps, since +1.0 would become 32768, one more than qint16 can hold. It
// becomes 32767, while -1.0 fits as -32768.
QList<qint16> toPcm16(const QList<double>& samples)
{
    QList<qint16> pcm;
    pcm.reserve(samples.size());
    for (const double value : samples)
        pcm << qint16(std::lround(std::clamp(value * 32768.0, -32768.0, 32767.0)));
    return pcm;
}

// COUNT(*) returns a row even when nothing matches, so the count decides and not next(). The path
// is compared as given, so pass the same string that was given to normalizeFile().
bool storedRowExists(const QString& path)
{
    QSqlQuery query(MusicLibrary::database());
    query.prepare(QStringLiteral("SELECT COUNT(*) FROM track_params WHERE filepath = ?"));
    query.addBindValue(path);
    return query.exec() && query.next() && query.value(0).toInt() > 0;
}

}  // namespace

class LoudnessMeterTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void gainForTarget_data();
    void gainForTarget();
    void limitGainToPeak_data();
    void limitGainToPeak();

    void filtersAt48kHzAreTheStandardsOwn();
    void aHopIsTheMeanPowerOfTheFilteredFrames();
    void tonesMeasureTheirKnownLoudness_data();
    void tonesMeasureTheirKnownLoudness();
    void gatesFollowTheReferenceSequences_data();
    void gatesFollowTheReferenceSequences();
    void blocksAndHops_data();
    void blocksAndHops();
    void feedingInChunksKeepsTheMeasurement();
    void aNewFormatStartsOverButKeepsThePeak();
    void buffersOfEverySampleFormat();

    void measuresAFile();
    void normalizeStoresTheLevel_data();
    void normalizeStoresTheLevel();
    void normalizeLeavesUnmeasurableFilesAlone();
    void unityGainStoresNoRow();
};

void LoudnessMeterTest::initTestCase()
{
    // The tests that load, save or look up track parameters need the library's database to be
    // ready.
    QVERIFY(MusicLibrary::initialize());
}

// The gain is 10^((target - measured) / 20), with the difference held within plus or minus maxDb.
// From -23 to -18 is 5 dB, a factor of about 1.778.
void LoudnessMeterTest::gainForTarget_data()
{
    QTest::addColumn<double>("measured");
    QTest::addColumn<double>("target");
    QTest::addColumn<double>("maxDb");
    QTest::addColumn<double>("expected");

    QTest::newRow("5 dB up") << -23.0 << -18.0 << 12.0 << std::pow(10.0, 5.0 / 20);
    QTest::newRow("8 dB down") << -10.0 << -18.0 << 12.0 << std::pow(10.0, -8.0 / 20);
    // 22 dB would be needed, but only 12 are allowed, a factor of about 3.981.
    QTest::newRow("limited to +12 dB") << -40.0 << -18.0 << 12.0 << std::pow(10.0, 12.0 / 20);
    QTest::newRow("limited to -12 dB") << 0.0 << -18.0 << 12.0 << std::pow(10.0, -12.0 / 20);
    // -70 is what the meter returns when it has measured nothing. It must give a gain of 1.0, or
    // silence would be raised by the full 12 dB. The row at -69.9 shows that the limit lies
    // exactly there.
    QTest::newRow("nothing measured") << -70.0 << -18.0 << 12.0 << 1.0;
    QTest::newRow("below the floor") << -90.0 << -18.0 << 12.0 << 1.0;
    QTest::newRow("just above the floor") << -69.9 << -18.0 << 12.0 << std::pow(10.0, 12.0 / 20);
    QTest::newRow("on target") << -18.0 << -18.0 << 12.0 << 1.0;
}

void LoudnessMeterTest::gainForTarget()
{
    QFETCH(double, measured);
    QFETCH(double, target);
    QFETCH(double, maxDb);
    QFETCH(double, expected);
    QVERIFY(std::abs(LoudnessMeter::gainForTarget(measured, target, maxDb) - expected) < 1e-9);
}

// The gain is lowered only when gain times peak exceeds 0.999. For example, 3.981 * 0.5 is about
// 1.99, so the gain becomes 0.999 / 0.5 = 1.998.
void LoudnessMeterTest::limitGainToPeak_data()
{
    QTest::addColumn<double>("gain");
    QTest::addColumn<double>("peak");
    QTest::addColumn<double>("expected");

    QTest::newRow("under the limit") << 1.778 << 0.5 << 1.778;
    QTest::newRow("lowered to 0.999 / peak") << 3.981 << 0.5 << 1.998;
    QTest::newRow("exactly at the limit") << 1.998 << 0.5 << 1.998;
    // 0.999 / 0.9 would allow a gain of 1.11, but the peak is only an upper limit and leaves a
    // smaller gain alone.
    QTest::newRow("never raised") << 0.398 << 0.9 << 0.398;
    // With a peak of 0 there is nothing to divide by, so the gain passes unchanged.
    QTest::newRow("no peak") << 2.0 << 0.0 << 2.0;
    QTest::newRow("a full-scale peak") << 1.5 << 1.0 << 0.999;
}

void LoudnessMeterTest::limitGainToPeak()
{
    QFETCH(double, gain);
    QFETCH(double, peak);
    QFETCH(double, expected);
    QVERIFY(std::abs(LoudnessMeter::limitGainToPeak(gain, peak) - expected) < 1e-9);
}

// The expected numbers are the K-weighting coefficients that ITU-R BS.1770 gives for 48 kHz.
// configure() sets them, so no audio is needed. The shelf passes low frequencies unchanged and
// raises the highest ones by a factor of about 1.585, or 4 dB.
void LoudnessMeterTest::filtersAt48kHzAreTheStandardsOwn()
{
    LoudnessMeter meter;
    meter.configure(2, 48000);
    QVERIFY(std::abs(meter.shelf.b0 - 1.53512485958697) < 1e-9);
    QVERIFY(std::abs(meter.shelf.b1 - -2.69169618940638) < 1e-9);
    QVERIFY(std::abs(meter.shelf.b2 - 1.19839281085285) < 1e-9);
    QVERIFY(std::abs(meter.shelf.a1 - -1.69065929318241) < 1e-9);
    QVERIFY(std::abs(meter.shelf.a2 - 0.73248077421585) < 1e-9);
    // 1 - 2 + 1 = 0, so the high-pass removes a constant offset completely.
    QCOMPARE(meter.highPass.b0, 1.0);
    QCOMPARE(meter.highPass.b1, -2.0);
    QCOMPARE(meter.highPass.b2, 1.0);
    QVERIFY(std::abs(meter.highPass.a1 - -1.99004745483398) < 1e-9);
    QVERIFY(std::abs(meter.highPass.a2 - 0.99007225036621) < 1e-9);
}

void LoudnessMeterTest::aHopIsTheMeanPowerOfTheFilteredFrames()
{
    // The two stages stepped one sample at a time give the meter's first hop.
    const QList<double> samples = tones({{0.1, -6}}, 8000, 2, 440.0);
    LoudnessMeter meter;
    meter.configure(2, 8000);
    // These are copies, taken after configure() has set the coefficients and before any sample has
    // been filtered. Running them leaves the meter's own stages untouched.
    KWeightingStage shelf = meter.shelf;
    KWeightingStage highPass = meter.highPass;
    double power = 0.0;
    for (qsizetype i = 0; i < samples.size(); ++i) {
        // The samples are interleaved, so even indexes belong to channel 0 and odd ones to channel
        // 1. The channel is passed on because each one needs its own filter history.
        const int channel = int(i % 2);
        const double y = highPass.process(channel, shelf.process(channel, samples.at(i)));
        // 0.1 s at 8000 Hz is 800 frames. Dividing by frames and not by the 1600 samples adds the
        // channels' powers together instead of averaging them.
        power += y * y / 800.0;
    }
    for (qsizetype f = 0; f < samples.size() / 2; ++f)
        meter.addFrame(samples.constData() + 2 * f);
    QCOMPARE(meter.hopPowers.size(), qsizetype(1));
    QVERIFY(std::abs(meter.hopPowers.at(0) - power) < 1e-12);
    // The 800th frame completes the hop, and the count starts again at 0.
    QCOMPARE(meter.framesInHop, qint64(0));
}

// A sine's mean power is 3 dB below its peak level, and two equal channels add those 3 dB again. A
// 1 kHz stereo tone therefore reads the same number in LUFS as its peak in dBFS, and a mono one
// reads 3 less.
void LoudnessMeterTest::tonesMeasureTheirKnownLoudness_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<double>("dbfs");
    QTest::addColumn<double>("expected");

    QTest::newRow("stereo -23 dBFS, 48 kHz") << 48000 << 2 << -23.0 << -23.0;
    QTest::newRow("stereo -33 dBFS, 48 kHz") << 48000 << 2 << -33.0 << -33.0;
    QTest::newRow("stereo -23 dBFS, 44.1 kHz") << 44100 << 2 << -23.0 << -23.0;
    QTest::newRow("mono is 3 LU below stereo") << 48000 << 1 << -23.0 << -26.0;
    // Every channel weighs 1.0: six channels are 10 log10(6/2) louder.
    QTest::newRow("six channels") << 48000 << 6 << -23.0 << -23.0 + 10.0 * std::log10(3.0);
}

void LoudnessMeterTest::tonesMeasureTheirKnownLoudness()
{
    QFETCH(int, sampleRate);
    QFETCH(int, channels);
    QFETCH(double, dbfs);
    QFETCH(double, expected);

    const double lufs = measure(tones({{10.0, dbfs}}, sampleRate, channels), channels, sampleRate);
    // The tolerance also covers the rounded 3 LU of the mono row, which is really 3.01.
    QVERIFY2(std::abs(lufs - expected) < 0.05, qPrintable(QString::number(lufs, 'f', 3)));
}

// Blocks below -70 LUFS are dropped first. The rest are averaged, and those more than 10 LU below
// that average are dropped as well before the final average is taken.
void LoudnessMeterTest::gatesFollowTheReferenceSequences_data()
{
    QTest::addColumn<QList<Stretch>>("stretches");
    QTest::addColumn<double>("expected");

    // All 80 s together average about -24.2, which puts the relative gate near -34.2. The ends at
    // -36 fall below it, and only the -23 part is left.
    QTest::newRow("relative gate drops the quiet ends") << QList<Stretch>{{10, -36}, {60, -23}, {10, -36}} << -23.0;
    QTest::newRow("absolute gate drops near-silence")
        << QList<Stretch>{{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}} << -23.0;
    // No stretch is gated here, so this row checks that powers are averaged: 40 s at -26 and 20.1
    // s at -20 give -23.0. Averaging the decibels would give about -24.
    QTest::newRow("louder middle") << QList<Stretch>{{20, -26}, {20.1, -20}, {20, -26}} << -23.0;
}

void LoudnessMeterTest::gatesFollowTheReferenceSequences()
{
    QFETCH(QList<Stretch>, stretches);
    QFETCH(double, expected);

    const double lufs = measure(tones(stretches, 48000, 2), 2, 48000);
    // Wider than for a steady tone, because the blocks that span a change of level contain some of
    // both levels.
    QVERIFY2(std::abs(lufs - expected) < 0.1, qPrintable(QString::number(lufs, 'f', 3)));
}

// A block covers four hops and a new one ends with each further hop, so n hops give n - 3 blocks:
// one second has 10 hops and 7 blocks.
void LoudnessMeterTest::blocksAndHops_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("milliseconds");
    QTest::addColumn<double>("dbfs");
    QTest::addColumn<qint64>("hopFrames");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<bool>("silent");  // measures -70

    QTest::newRow("300 ms gives no block") << 48000 << 300 << -20.0 << qint64(4800) << 0 << true;
    QTest::newRow("exactly 400 ms gives one") << 48000 << 400 << -20.0 << qint64(4800) << 1 << false;
    QTest::newRow("one second, blocks every 100 ms") << 44100 << 1000 << -20.0 << qint64(4410) << 7 << false;
    // A tenth of 11025 is 1102.5, cut to 1102. One second still holds ten whole hops.
    QTest::newRow("11025 Hz hops") << 11025 << 1000 << -20.0 << qint64(1102) << 7 << false;
    // The hop is 800 frames, as at 8000 Hz, so the 4000 frames make five hops and two blocks.
    QTest::newRow("a rate below 8000 counts as 8000") << 4000 << 1000 << -20.0 << qint64(800) << 2 << false;
    // The 17 blocks are recorded although they are silent. The gate applies only when the loudness
    // is calculated, and with no block left the result is -70.
    QTest::newRow("digital silence") << 48000 << 2000 << -400.0 << qint64(4800) << 17 << true;
}

void LoudnessMeterTest::blocksAndHops()
{
    QFETCH(int, sampleRate);
    QFETCH(int, milliseconds);
    QFETCH(double, dbfs);
    QFETCH(qint64, hopFrames);
    QFETCH(int, blocks);
    QFETCH(bool, silent);

    LoudnessMeter meter;
    meter.addInterleaved(tones({{milliseconds / 1000.0, dbfs}}, sampleRate, 2, 100.0), 2, sampleRate);
    QCOMPARE(meter.hopFrames, hopFrames);
    QCOMPARE(meter.blockLoudness.size(), qsizetype(blocks));
    QCOMPARE(meter.integratedLoudness() == -70.0, silent);
}

void LoudnessMeterTest::feedingInChunksKeepsTheMeasurement()
{
    const QList<double> samples = tones({{3, -30}, {3, -18}}, 44100, 2);
    LoudnessMeter whole;
    whole.addInterleaved(samples, 2, 44100);

    LoudnessMeter chunked;
    // 4096 samples are 2048 stereo frames, less than a hop of 4410, so hops run across several
    // calls. The filter history and the unfinished hop must therefore survive between calls. The
    // even size never splits a frame.
    for (qsizetype offset = 0; offset < samples.size(); offset += 4096)
        chunked.addInterleaved(samples.mid(offset, 4096), 2, 44100);
    QCOMPARE(chunked.blockLoudness.size(), whole.blockLoudness.size());
    QCOMPARE(chunked.integratedLoudness(), whole.integratedLoudness());
    QCOMPARE(chunked.peak, whole.peak);
}

void LoudnessMeterTest::aNewFormatStartsOverButKeepsThePeak()
{
    LoudnessMeter meter;
    meter.addInterleaved(tones({{2, -6}}, 48000, 2), 2, 48000);
    QVERIFY(!meter.blockLoudness.isEmpty());
    const double loudPeak = meter.peak;
    // -6 dBFS is an amplitude of about 0.501.
    QVERIFY(std::abs(loudPeak - 0.501) < 0.01);

    // Both the rate and the channel count change, so the blocks measured so far are discarded. Had
    // they been kept, the much louder first part would decide the result instead of the expected
    // -33, which is -30 less 3 for mono.
    meter.addInterleaved(tones({{2, -30}}, 44100, 1), 1, 44100);
    QCOMPARE(meter.channels, 1);
    QCOMPARE(meter.sampleRate, 44100);
    // The second signal peaks at only about 0.032, so this value can only come from the first one.
    QCOMPARE(meter.peak, loudPeak);
    const double quiet = meter.integratedLoudness();
    QVERIFY2(std::abs(quiet - -33.0) < 0.1, qPrintable(QString::number(quiet)));

    // Unlike a change of format, reset() clears the peak too.
    meter.reset();
    QCOMPARE(meter.channels, 0);
    QCOMPARE(meter.sampleRate, 0);
    QCOMPARE(meter.peak, 0.0);
    QVERIFY(meter.hopPowers.isEmpty());
    QCOMPARE(meter.integratedLoudness(), -70.0);

    // A channel count below 1 is metered as one channel.
    meter.configure(0, 48000);
    QCOMPARE(meter.channels, 1);
}

void LoudnessMeterTest::buffersOfEverySampleFormat()
{
    const QList<double> samples = tones({{1.0, -12}}, 8000, 2);
    const QList<qint16> pcm = toPcm16(samples);
    // The reference is built from the values already rounded to 16 bits, so the comparisons don't
    // pick up the rounding error of toPcm16().
    QList<double> asDoubles;
    for (const qint16 value : pcm)
        asDoubles << value / 32768.0;
    LoudnessMeter reference;
    reference.addInterleaved(asDoubles, 2, 8000);

    QAudioFormat int16;
    int16.setSampleFormat(QAudioFormat::Int16);
    int16.setSampleRate(8000);
    int16.setChannelCount(2);
    LoudnessMeter fromInt16;
    // The byte array takes its size in bytes: two for each 16-bit sample, and four for each float
    // further down.
    fromInt16.addBuffer(QAudioBuffer(QByteArray(reinterpret_cast<const char*>(pcm.constData()), pcm.size() * 2), int16));
    QCOMPARE(fromInt16.integratedLoudness(), reference.integratedLoudness());
    QCOMPARE(fromInt16.peak, reference.peak);

    QAudioFormat floats = int16;
    floats.setSampleFormat(QAudioFormat::Float);
    QList<float> asFloats;
    for (const double value : asDoubles)
        asFloats << float(value);
    LoudnessMeter fromFloat;
    fromFloat.addBuffer(QAudioBuffer(QByteArray(reinterpret_cast<const char*>(asFloats.constData()), asFloats.size() * 4), floats));
    QVERIFY(std::abs(fromFloat.integratedLoudness() - reference.integratedLoudness()) < 1e-4);

    QAudioFormat unsigned8 = int16;
    unsigned8.setSampleFormat(QAudioFormat::UInt8);
    LoudnessMeter fromUInt8;
    // 8000 frames of two channels at one byte each. Unsigned 8-bit audio is centred on 128, so 0
    // is the lowest value and not silence.
    fromUInt8.addBuffer(QAudioBuffer(QByteArray(8000 * 2, char(0)), unsigned8));
    QCOMPARE(fromUInt8.peak, 1.0);  // 0 is -1.0

    LoudnessMeter untouched;
    // A default-constructed buffer has no valid format. It must be ignored, and the channel count
    // of 0 shows that the meter was not configured from it.
    untouched.addBuffer(QAudioBuffer());
    QCOMPARE(untouched.channels, 0);
}

void LoudnessMeterTest::measuresAFile()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("measure"));
    // An amplitude of 0.1 on two channels, so the expected loudness is -20 LUFS.
    const QString path = AudioFixtures::tone(folder + "/tone.flac", 1000, 5.0, std::pow(10.0, -20.0 / 20), 48000, 2);
    QVERIFY(!path.isEmpty());

    AudioRender render;
    const LoudnessResult result = render.measureLoudness(path, AudioRender::decodeTimeoutMs);
    QVERIFY(result.ok);
    QVERIFY2(std::abs(result.lufs - -20.0) < 0.05, qPrintable(QString::number(result.lufs)));
    QVERIFY(std::abs(result.peak - 0.1) < 0.002);
    QCOMPARE(result.durationMs, qint64(5000));

    // Attached after the first measurement, so it counts only what the missing file logs.
    QSignalSpy log(&render, &AudioRender::logMessage);
    const LoudnessResult missing = render.measureLoudness(folder + "/gone.wav", AudioRender::decodeTimeoutMs);
    QVERIFY(!missing.ok);
    // The same loudness as for silence, so ok is what tells a failed decode from a silent file.
    QCOMPARE(missing.lufs, -70.0);
    QCOMPARE(missing.peak, 0.0);
    QCOMPARE(missing.durationMs, qint64(0));
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.at(0).at(0).toString(), QStringLiteral("Could not decode gone.wav"));
}

void LoudnessMeterTest::normalizeStoresTheLevel_data()
{
    QTest::addColumn<double>("toneDbfs");
    QTest::addColumn<double>("clickPeak");  // 0: no click
    QTest::addColumn<QString>("loggedLoudness");
    QTest::addColumn<double>("expectedGain");

    QTest::newRow("5 dB up") << -23.0 << 0.0 << "-23.0" << std::pow(10.0, 5.0 / 20);
    QTest::newRow("8 dB down") << -10.0 << 0.0 << "-10.0" << std::pow(10.0, -8.0 / 20);
    // A quiet tone with one loud click: +12 dB would push the click over
    // full scale, so the gain stops at 0.999 / 0.5.
    QTest::newRow("held back by the peak") << -40.0 << 0.5 << "-39.9" << 0.999 / 0.5;
}

void LoudnessMeterTest::normalizeStoresTheLevel()
{
    QFETCH(double, toneDbfs);
    QFETCH(double, clickPeak);
    QFETCH(QString, loggedLoudness);
    QFETCH(double, expectedGain);

    // A folder for each row gives each file its own path. Parameters are stored by path, so rows
    // can't see each other's level.
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("normalize-") + QTest::currentDataTag());
    QList<double> samples = tones({{10.0, toneDbfs}}, 48000, 2);
    // The left sample of the frame at 5 s, the middle of the tone. Only this one sample is
    // replaced.
    if (clickPeak > 0)
        samples[48000 * 2 * 5] = clickPeak;
    const QString path = writeWav16(folder + "/song.wav", 48000, 2, toPcm16(samples));
    QVERIFY(!path.isEmpty());

    // An earlier level is replaced, not combined.
    TrackParams earlier;
    // If this level were multiplied in, the "5 dB up" row would give about 0.889 instead of 1.778.
    // The rating is set to show that normalizing keeps the other parameters.
    earlier.level = 0.5;
    earlier.rating = 7;
    TrackParams::save(path, earlier);

    AudioRender render;
    QSignalSpy log(&render, &AudioRender::logMessage);
    const double gain = render.normalizeFile(path, -18.0);
    QVERIFY2(std::abs(gain - expectedGain) < 0.002, qPrintable(QString::number(gain, 'f', 4)));
    QCOMPARE(log.size(), 1);
    // The text is built from the returned gain and not from expectedGain, because the two may
    // differ by up to 0.002.
    QCOMPARE(log.at(0).at(0).toString(), QStringLiteral("Normalize: song.wav  %1 LUFS -> gain %2")
                                             .arg(loggedLoudness, QString::number(gain, 'f', 3)));
    const TrackParams stored = TrackParams::load(path);
    QCOMPARE(stored.level, gain);
    QCOMPARE(stored.rating, 7);
}

void LoudnessMeterTest::normalizeLeavesUnmeasurableFilesAlone()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("normalize-silence"));
    const QString silent = AudioFixtures::silence(folder + "/silent.wav", 3.0);
    // 0.3 s is too short for a single 400 ms block, so this loud tone can't be measured any more
    // than silence can.
    const QString shortFile = writeWav16(folder + "/short.wav", 48000, 2, toPcm16(tones({{0.3, -10}}, 48000, 2)));
    QVERIFY(!silent.isEmpty() && !shortFile.isEmpty());

    AudioRender render;
    QSignalSpy log(&render, &AudioRender::logMessage);
    QCOMPARE(render.normalizeFile(silent, -18.0), 1.0);
    QCOMPARE(render.normalizeFile(shortFile, -18.0), 1.0);
    QCOMPARE(render.normalizeFile(folder + "/missing.wav", -18.0), 1.0);
    QStringList lines;
    for (const QList<QVariant>& call : log)
        lines << call.at(0).toString();
    // The missing file logs two lines, first the failed decode and then the normalizing that gave
    // up because of it.
    QCOMPARE(lines, (QStringList{"Normalize: could not measure silent.wav", "Normalize: could not measure short.wav",
                                 "Could not decode missing.wav", "Normalize: could not measure missing.wav"}));
    // The 1.0 returned for these files only means that nothing changes. It is not stored as a
    // level.
    QVERIFY(!storedRowExists(silent));
    QVERIFY(!storedRowExists(shortFile));
}

void LoudnessMeterTest::unityGainStoresNoRow()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("normalize-unity"));
    const QString path = AudioFixtures::tone(folder + "/tone.wav", 1000, 3.0, 0.1, 44100, 2);
    QVERIFY(!path.isEmpty());

    AudioRender render;
    // Using the file's own loudness as the target makes the difference 0 dB and the gain 1.0. The
    // peak of 0.1 is far too low to reduce it.
    const double measured = render.measureLoudness(path, AudioRender::decodeTimeoutMs).lufs;
    QCOMPARE(render.normalizeFile(path, measured), 1.0);
    QVERIFY(!storedRowExists(path));
}

OV_TEST_MAIN(LoudnessMeterTest)
#include "tst_loudnessmeter.moc"
