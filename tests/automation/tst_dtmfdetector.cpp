/*
 * Feeds synthetic and generated audio to DtmfDetector and checks which keys it reports. The static
 * functions for block length, bin power and single blocks come first, then the state kept between
 * blocks: leftover samples, the held key and the last 64 digits. After that whole signals go
 * through the path of real audio, from mono samples to a QAudioBuffer fed in chunks, with the
 * result read from received(). The last tests use noise, music and faulty tones that must give no
 * digit at all.
 */
#include "AudioFixtures.h"
#include "DtmfDetector.h"
#include "DtmfSignals.h"
#include "ProgressWatch.h"
#include "TestMain.h"

#include <QProcess>
#include <QSignalSpy>

#include <cmath>

using namespace DtmfSignals;

namespace {

// Neighbouring keys differ, also from the final D back to the 1 when the string is repeated.
// Blocks of these keys therefore count one by one without blanks between them.
const QString allKeys = QStringLiteral("123A456B789C*0#D");

// Blocks of exactly one analysis length each: a key character for a tone
// block, '.' for a blank one.
QList<double> blocks(const QString& pattern, int sampleRate)
{
    // The duration is worked back from the whole number of samples, so that a block of the pattern
    // is a block of the detector: 186 samples at 8000 Hz, or 23.25 ms. If the two drifted apart,
    // the patterns in the tests below would no longer say what each analysed block holds.
    const int length = DtmfDetector::blockLength(sampleRate);
    const double seconds = double(length) / sampleRate;
    QList<double> samples;
    for (const QChar c : pattern)
        samples += c == '.' ? silence(seconds, sampleRate) : key(c.toLatin1(), seconds, sampleRate);
    return samples;
}

// Runs a signal through a fresh detector and returns its digits. No sample rate is set here: the
// detector starts at 44100 Hz, so for other rates it has to take the rate from the buffers it is
// fed. Only the last 64 digits can be compared this way.
QString detect(const QList<double>& mono, int sampleRate, int channels = 2,
               QAudioFormat::SampleFormat format = QAudioFormat::Float)
{
    DtmfDetector detector;
    feedInChunks(detector, toBuffer(mono, sampleRate, channels, format));
    return detector.received();
}

}  // namespace

// Each test makes its own detectors, so neither a held key nor buffered samples pass from one test
// or row to the next.
class DtmfDetectorTest : public QObject
{
    Q_OBJECT

private slots:
    void blockLength_data();
    void blockLength();
    void goertzelPower();
    void detectDigit_data();
    void detectDigit();
    void blocksAndLeftovers();
    void keyStates_data();
    void keyStates();
    void receivedKeepsTheLast64();
    void sampleRateChanges();
    void receiversMayClearAndFeed();
    void everyKey_data();
    void everyKey();
    void sequencesWithPauses_data();
    void sequencesWithPauses();
    void tonesThatDoNotCount_data();
    void tonesThatDoNotCount();
    void musicAndNoiseGiveNothing_data();
    void musicAndNoiseGiveNothing();
    void filesWithoutTonesGiveNothing_data();
    void filesWithoutTonesGiveNothing();
};

void DtmfDetectorTest::blockLength_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("length");

    // The rows agree with the rate divided by 43, rounded down, and never less than 160. 6923 is
    // 43 * 161 and gives 161, while 6922 falls just short and gives 160; 44100 / 43 is 1025.6 and
    // gives 1025.
    QTest::newRow("1 Hz") << 1 << 160;
    QTest::newRow("6922 Hz") << 6922 << 160;
    QTest::newRow("6923 Hz") << 6923 << 161;
    QTest::newRow("8000 Hz") << 8000 << 186;
    QTest::newRow("44100 Hz") << 44100 << 1025;
    QTest::newRow("48000 Hz") << 48000 << 1116;
    QTest::newRow("96000 Hz") << 96000 << 2232;
}

void DtmfDetectorTest::blockLength()
{
    QFETCH(int, rate);
    QFETCH(int, length);
    QCOMPARE(DtmfDetector::blockLength(rate), length);
}

void DtmfDetectorTest::goertzelPower()
{
    // A sine on a bin's centre has the power A * A / 4; other bins next to
    // nothing.
    const int rate = 8000;
    // 8000 / 200 gives the 40 Hz. 1200 Hz is bin 30 exactly, 1209 / 40 is 30.2 and rounds to 30 as
    // well, and the power is 0.5 * 0.5 / 4 = 0.0625.
    const int n = 200;  // 40 Hz bins
    QList<double> block(n);
    for (int i = 0; i < n; ++i)
        block[i] = 0.5 * std::sin(2.0 * M_PI * 1200.0 * i / rate);
    QVERIFY(qAbs(DtmfDetector::goertzelPower(block, rate, 1200.0) - 0.0625) < 1e-9);
    // 1209 Hz rounds to the same bin.
    QVERIFY(qAbs(DtmfDetector::goertzelPower(block, rate, 1209.0) - 0.0625) < 1e-9);
    // 697 / 40 is 17.4, so bin 17 is measured. The block holds exactly 30 periods of the sine,
    // which leaves nothing but rounding errors in the other bins.
    QVERIFY(DtmfDetector::goertzelPower(block, rate, 697.0) < 1e-6);
    // An empty block has no bins to divide the rate into and must give a plain zero.
    QCOMPARE(DtmfDetector::goertzelPower({}, rate, 697.0), 0.0);
}

void DtmfDetectorTest::detectDigit_data()
{
    QTest::addColumn<QList<double>>("block");
    QTest::addColumn<int>("rate");
    QTest::addColumn<double>("minLevel");
    QTest::addColumn<char>("digit");

    const int rate = 8000;
    // 186 samples are one block at 8000 Hz, the size the detector itself would pass on.
    const double seconds = 186.0 / rate;
    // The amplitude is that of the row tone; the gain multiplies it for the column tone, so 0.0
    // leaves the row tone alone.
    auto pair = [&](double amplitude, double columnGain = 1.0) {
        return tonePair(770.0, 1336.0, seconds, rate, amplitude, columnGain);
    };
    auto plus = [](QList<double> a, const QList<double>& b) {
        for (qsizetype i = 0; i < a.size(); ++i)
            a[i] += b.at(i);
        return a;
    };
    // The peak of two summed tones depends on where their crests meet within the block, so it is
    // measured and not taken as twice the amplitude.
    const QList<double> clean = pair(0.25);
    double peak = 0.0;
    for (const double sample : clean)
        peak = std::max(peak, std::abs(sample));

    QTest::newRow("clean 5") << clean << rate << 0.02 << '5';
    // The level test is on the peak sample and includes the limit: a peak equal to the minimum
    // counts, one a thousandth short of it does not.
    QTest::newRow("peak equal to the minimum") << clean << rate << peak << '5';
    QTest::newRow("peak below the minimum") << clean << rate << peak * 1.001 << char(0);
    QTest::newRow("no rate") << clean << 0 << 0.02 << char(0);
    QTest::newRow("empty block") << QList<double>() << rate << 0.0 << char(0);
    // With a minimum of 0 the level test cannot turn silence down, as 0 is not below 0. The
    // comparison of the tone powers has to cope with powers that are all zero.
    QTest::newRow("silence, no minimum") << silence(seconds, rate) << rate << 0.0 << char(0);
    // A second row tone of 0.6 the amplitude holds 0.36 of the power.
    QTest::newRow("second row too strong")
        << plus(clean, tonePair(941.0, 0.0, seconds, rate, 0.15, 0.0)) << rate << 0.02 << char(0);
    // 0.1 against 0.25 is 0.4 of the amplitude and 0.16 of the power, which is still accepted. The
    // limit for a second tone in the same group thus lies between 0.16 and 0.36.
    QTest::newRow("second row weak enough")
        << plus(clean, tonePair(941.0, 0.0, seconds, rate, 0.1, 0.0)) << rate << 0.02 << '5';
    QTest::newRow("second column too strong")
        << plus(clean, tonePair(0.0, 1633.0, seconds, rate, 0.15)) << rate << 0.02 << char(0);
    // Twist is measured on the detector's own (bin-rounded) powers.
    const double measuredRatio = DtmfDetector::goertzelPower(clean, rate, 770.0)
                                 / DtmfDetector::goertzelPower(clean, rate, 1336.0);
    // Power grows with the square of the amplitude, hence the root. With a measured ratio of 1, a
    // row 19 times the column needs a column gain of sqrt(1 / 19) = 0.23.
    auto twisted = [&](double rowToColumn) { return std::sqrt(measuredRatio / rowToColumn); };
    QTest::newRow("row 19 times the column") << pair(0.4, twisted(19.0)) << rate << 0.02 << '5';
    QTest::newRow("row 21 times the column") << pair(0.4, twisted(21.0)) << rate << 0.02 << char(0);
    // Here the column gain is about 4.4, so the row starts at only 0.08: the column then reaches
    // about 0.35 and the sum stays well below full scale.
    QTest::newRow("column 19 times the row") << pair(0.08, twisted(1.0 / 19.0)) << rate << 0.02 << '5';
    QTest::newRow("column 21 times the row") << pair(0.08, twisted(1.0 / 21.0)) << rate << 0.02 << char(0);
    QTest::newRow("row tone alone") << tonePair(770.0, 0.0, seconds, rate, 0.25, 0.0) << rate << 0.02 << char(0);
}

void DtmfDetectorTest::detectDigit()
{
    QFETCH(QList<double>, block);
    QFETCH(int, rate);
    QFETCH(double, minLevel);
    QFETCH(char, digit);
    QCOMPARE(DtmfDetector::detectDigit(block, rate, minLevel), digit);
}

void DtmfDetectorTest::blocksAndLeftovers()
{
    const int rate = 8000;
    DtmfDetector detector;
    detector.setSampleRate(rate);
    QSignalSpy digits(&detector, &DtmfDetector::digitDetected);

    // Less than a block is only kept.
    const QList<double> tone = blocks("1", rate);
    detector.processSamples(tone.mid(0, 100));
    QCOMPARE(digits.size(), 0);
    // The 100 samples kept from the first call and these 86 make up the block of 186.
    detector.processSamples(tone.mid(100));
    QCOMPARE(digits.size(), 1);

    // Three and a half blocks: three are analysed, half a block waits and
    // lines up with what follows.
    const QList<double> next = blocks("..22", rate);
    const qsizetype half = DtmfDetector::blockLength(rate) / 2;
    // Half a block is 93 samples, so this call brings 3 * 186 + 93 = 651: two blanks, the 3 and
    // the first half of a blank.
    detector.processSamples(blocks("..3", rate) + next.mid(0, half));
    QCOMPARE(detector.received(), QStringLiteral("13"));
    // These 186 samples complete the first blank and leave half of the second one waiting. If the
    // leftover were dropped, all later blocks would be cut half a block off.
    detector.processSamples(next.mid(half, DtmfDetector::blockLength(rate)));
    QCOMPARE(detector.received(), QStringLiteral("13"));  // the blank block
    // The rest completes the second blank and brings both blocks of the 2, which count as one key
    // press.
    detector.processSamples(next.mid(half + DtmfDetector::blockLength(rate)));
    QCOMPARE(detector.received(), QStringLiteral("132"));
}

void DtmfDetectorTest::keyStates_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("received");

    // A key counts when it differs from the held key, and the held key is let go only after two
    // blank blocks in a row. A single blank may be a short dropout within one key press and must
    // not make it count twice.
    QTest::newRow("key held twenty blocks") << QString(20, '1') << "1";
    QTest::newRow("one blank block inside a key") << "11.11" << "1";
    QTest::newRow("two blank blocks between") << "1..1" << "11";
    QTest::newRow("straight to another key") << "12" << "12";
    QTest::newRow("one blank, then another key") << "1.2" << "12";
    QTest::newRow("back and forth") << "121" << "121";
    QTest::newRow("blank blocks only") << "......" << "";
    // Each 1 starts the count of blanks afresh, so the two single blanks do not add up. Only the
    // pair before the last 1 releases the key.
    QTest::newRow("blanks reset only in pairs") << "1.1.1..1" << "11";
}

void DtmfDetectorTest::keyStates()
{
    QFETCH(QString, pattern);
    QFETCH(QString, received);

    DtmfDetector detector;
    detector.setSampleRate(8000);
    QSignalSpy digits(&detector, &DtmfDetector::digitDetected);
    QSignalSpy sequences(&detector, &DtmfDetector::sequenceReceived);
    detector.processSamples(blocks(pattern, 8000));
    QCOMPARE(detector.received(), received);
    // Each counted digit gives one digitDetected and one sequenceReceived; the latter carries the
    // whole string so far, not just the new digit.
    QCOMPARE(digits.size(), received.size());
    QCOMPARE(sequences.size(), received.size());
    if (!received.isEmpty()) {
        QCOMPARE(digits.last().first().value<char>(), received.back().toLatin1());
        QCOMPARE(sequences.last().first().toString(), received);
    }
}

void DtmfDetectorTest::receivedKeepsTheLast64()
{
    QString pattern;
    QString sent;
    // 70 keys are four rounds of the 16 and six more, ending in a 5. The first six, 123A45, are
    // pushed out of the 64 that are kept.
    for (int i = 0; i < 70; ++i) {
        const QChar k = allKeys.at(i % allKeys.size());
        pattern += k;
        sent += k;
    }
    DtmfDetector detector;
    detector.setSampleRate(8000);
    QSignalSpy sequences(&detector, &DtmfDetector::sequenceReceived);
    detector.processSamples(blocks(pattern, 8000));
    QCOMPARE(detector.received(), sent.right(64));
    // The signals go on when the string is full: 70 of them, although its length stays at 64 from
    // the 64th on.
    QCOMPARE(sequences.size(), 70);
    QCOMPARE(sequences.last().first().toString().size(), 64);

    detector.clearReceived();
    QVERIFY(detector.received().isEmpty());
    // The held key is still held after clearing: the same key does not
    // count again without two blank blocks.
    detector.processSamples(blocks(QString(sent.back()), 8000));
    QVERIFY(detector.received().isEmpty());
}

void DtmfDetectorTest::sampleRateChanges()
{
    DtmfDetector detector;
    QCOMPARE(detector.sampleRate(), 44100);
    QCOMPARE(detector.minLevel(), 0.02);
    detector.setSampleRate(8000);
    const QList<double> tone = blocks("4", 8000);

    // The same rate keeps the buffered samples.
    detector.processSamples(tone.mid(0, 100));
    detector.setSampleRate(8000);
    // Zero and negative rates are ignored and, like setting the same rate again, leave the 100
    // buffered samples alone. The 86 that follow could not complete the block otherwise.
    detector.setSampleRate(0);
    detector.setSampleRate(-5);
    QCOMPARE(detector.sampleRate(), 8000);
    detector.processSamples(tone.mid(100));
    QCOMPARE(detector.received(), QStringLiteral("4"));

    // A new rate drops them; the received digits stay.
    detector.processSamples(blocks("..", 8000));
    detector.processSamples(tone.mid(0, 100));
    detector.setSampleRate(16000);
    // A block at 16000 Hz is 372 samples, so 272 are fed here. If the 100 old samples were still
    // there, this would already complete a block of mixed tones, and the next 100 samples would
    // not complete another.
    detector.processSamples(blocks("5", 16000).mid(0, DtmfDetector::blockLength(16000) - 100));
    QCOMPARE(detector.received(), QStringLiteral("4"));
    detector.processSamples(blocks("5", 16000).mid(0, 100));
    QCOMPARE(detector.received(), QStringLiteral("45"));
}

void DtmfDetectorTest::receiversMayClearAndFeed()
{
    // The main window clears the received digits inside the signal and
    // still tests every event against the string it was given; a receiver
    // may also run an event loop in which more audio arrives.
    DtmfDetector detector;
    detector.setSampleRate(8000);
    QStringList order;
    // The nested call runs inside the outer one, before the outer call has sent its
    // sequenceReceived. The detector must have put away its own state before it sends a signal.
    connect(&detector, &DtmfDetector::digitDetected, this, [&](char digit) {
        order.append(QStringLiteral("digit ") + QLatin1Char(digit));
        if (digit == '1')
            detector.processSamples(blocks("..9", 8000));
    });
    connect(&detector, &DtmfDetector::sequenceReceived, this, [&](const QString& received) {
        // Clearing comes before the argument is used on purpose: if the signal passed a reference
        // to the detector's own string, the text appended next would be empty.
        detector.clearReceived();
        order.append(QStringLiteral("sequence ") + received);
    });
    detector.processSamples(blocks("1", 8000));
    detector.processSamples(blocks("..2", 8000));
    // The 1 is announced, the nested 9 is added to it and reported as 19, and then the outer call
    // still reports the 1 it had when it began. Both digits are cleared by the time the 2 arrives,
    // so that one stands alone.
    QCOMPARE(order, QStringList({"digit 1", "digit 9", "sequence 19", "sequence 1", "digit 2", "sequence 2"}));
    QVERIFY(detector.received().isEmpty());
}

void DtmfDetectorTest::everyKey_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QAudioFormat::SampleFormat>("format");

    for (const int rate : {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000}) {
        QTest::addRow("%d Hz stereo float", rate) << rate << 2 << QAudioFormat::Float;
        QTest::addRow("%d Hz mono 16-bit", rate) << rate << 1 << QAudioFormat::Int16;
    }
}

void DtmfDetectorTest::everyKey()
{
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(QAudioFormat::SampleFormat, format);
    // A tone or pause of 80 ms lasts 3.4 blocks, so at least two whole blocks fall inside it
    // wherever the block borders lie.
    QCOMPARE(detect(sequence(allKeys, 0.08, 0.08, rate), rate, channels, format), allKeys);
}

void DtmfDetectorTest::sequencesWithPauses_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<double>("toneSeconds");
    QTest::addColumn<double>("pauseSeconds");
    QTest::addColumn<double>("amplitude");
    QTest::addColumn<double>("noiseRms");  // 0 for none

    QTest::newRow("slow keypad") << "0123456789*#" << 0.2 << 0.5 << 0.25 << 0.0;
    QTest::newRow("fast sender") << "0123456789*#" << 0.05 << 0.05 << 0.25 << 0.0;
    // Two blocks last 46.5 ms, so a 40 ms tone need not fill even one. At worst a border cuts it
    // in half, and a block with 20 of its 23.25 ms filled has to be enough.
    QTest::newRow("shortest: 40 ms on, 50 ms off") << "159D*#0" << 0.04 << 0.05 << 0.25 << 0.0;
    // The same key twice needs two blank blocks between. A 60 ms pause holds two whole ones only
    // at some offsets; at others a block with a little of the tone in it has to pass as blank.
    QTest::newRow("repeated keys") << "1199##" << 0.07 << 0.06 << 0.25 << 0.0;
    // Two tones of 0.012 add up to a peak of nearly 0.024, just over the default minimum of 0.02.
    // In the next row 0.49 twice stays at 0.98, so nothing is clipped.
    QTest::newRow("quiet but above the minimum") << "12#" << 0.1 << 0.1 << 0.012 << 0.0;
    QTest::newRow("loud, near full scale") << "*0#D" << 0.1 << 0.1 << 0.49 << 0.0;
    // Two tones of 0.25 have an RMS of 0.25 together; 0.25 / 0.079 is 3.16, which is 10 dB.
    QTest::newRow("in noise 10 dB below") << "0123456789*#" << 0.1 << 0.1 << 0.25 << 0.079;
}

void DtmfDetectorTest::sequencesWithPauses()
{
    QFETCH(QString, keys);
    QFETCH(double, toneSeconds);
    QFETCH(double, pauseSeconds);
    QFETCH(double, amplitude);
    QFETCH(double, noiseRms);

    const int rate = 48000;
    // Every start within a block: a tone may fall anywhere across blocks.
    for (const double lead : {0.0, 0.007, 0.013, 0.019}) {
        QList<double> samples = silence(0.3 + lead, rate) + sequence(keys, toneSeconds, pauseSeconds, rate, amplitude);
        if (noiseRms > 0.0)
            addWhiteNoise(samples, noiseRms, 7);
        QCOMPARE(detect(samples, rate), keys);
    }
}

void DtmfDetectorTest::tonesThatDoNotCount_data()
{
    QTest::addColumn<QList<double>>("samples");

    const int rate = 48000;
    // A burst of 10 ms fills at most 43 % of a block, too little to count even when it lies wholly
    // inside one.
    QList<double> tooShort = silence(0.1, rate);
    for (int i = 0; i < 20; ++i)  // 10 ms bursts at every offset
        tooShort += silence(0.0011 * i, rate) + key('5', 0.010, rate) + silence(0.1, rate);
    QTest::newRow("10 ms bursts") << tooShort;
    // 30 is well past the limit between 19 and 21 found for single blocks, so the bin rounding
    // needs no correction here.
    QTest::newRow("twisted: row 30 times the column")
        << tonePair(770.0, 1336.0, 0.5, rate, 0.4, std::sqrt(1.0 / 30.0));
    QTest::newRow("twisted: column 30 times the row") << tonePair(770.0, 1336.0, 0.5, rate, 0.07, std::sqrt(30.0));
    QTest::newRow("too weak: peak below 2 %") << key('5', 0.5, rate, 0.008);
    // 1336 Hz becomes 1376 Hz, which is the centre of the next 43 Hz bin, so the column's own bin
    // holds next to nothing.
    QTest::newRow("3 % off the key's frequencies") << tonePair(770.0 * 1.03, 1336.0 * 1.03, 0.5, rate);
    QTest::newRow("row tone only") << tonePair(770.0, 0.0, 0.5, rate, 0.25, 0.0);
    QTest::newRow("two column tones") << tonePair(1209.0, 1477.0, 0.5, rate);
    QList<double> threeTones = key('5', 0.5, rate);
    const QList<double> extra = tonePair(1633.0, 0.0, 0.5, rate, 0.25, 0.0);
    for (qsizetype i = 0; i < threeTones.size(); ++i)
        threeTones[i] += extra.at(i);
    QTest::newRow("a third tone as strong") << threeTones;
    // The two tones have an RMS of 0.05 together, the noise one of 0.2: four times as much, or 12
    // dB above the tones.
    QList<double> buried = key('5', 0.5, rate, 0.05);
    addWhiteNoise(buried, 0.2, 3);
    QTest::newRow("buried in noise") << buried;
}

void DtmfDetectorTest::tonesThatDoNotCount()
{
    QFETCH(QList<double>, samples);
    QCOMPARE(detect(samples, 48000), QString());
}

void DtmfDetectorTest::musicAndNoiseGiveNothing_data()
{
    QTest::addColumn<QList<double>>("samples");

    const int rate = 48000;
    QTest::newRow("chords with overtones") << chordProgression(rate, 0.25);
    for (const double rms : {0.01, 0.05, 0.2}) {
        // Ten seconds are about 430 blocks, each one a chance for noise to look like a key.
        QList<double> noise = silence(10.0, rate);
        addWhiteNoise(noise, rms, 11);
        QTest::addRow("white noise, RMS %g", rms) << noise;
    }
    QList<double> chordsInNoise = chordProgression(rate, 0.2);
    addWhiteNoise(chordsInNoise, 0.02, 5);
    QTest::newRow("chords in noise") << chordsInNoise;
}

void DtmfDetectorTest::musicAndNoiseGiveNothing()
{
    QFETCH(QList<double>, samples);
    DtmfDetector detector;
    QSignalSpy digits(&detector, &DtmfDetector::digitDetected);
    feedInChunks(detector, toBuffer(samples, 48000, 2, QAudioFormat::Float));
    QCOMPARE(detector.received(), QString());
    QCOMPARE(digits.size(), 0);
}

void DtmfDetectorTest::filesWithoutTonesGiveNothing_data()
{
    QTest::addColumn<QString>("source");

    // Plucked-string chords from sox, and coloured noise from ffmpeg.
    QTest::newRow("plucked chords") << "sox";
    QTest::newRow("pink noise") << "anoisesrc=color=pink:amplitude=0.5:seed=3";
    QTest::newRow("brown noise") << "anoisesrc=color=brown:amplitude=0.9:seed=4";
}

void DtmfDetectorTest::filesWithoutTonesGiveNothing()
{
    QFETCH(QString, source);
    const QString folder = TestEnvironment::makeFolder("music");
    const QString raw = folder + "/audio.f32";
    QString error;
    if (source == "sox") {
        // Three plucked notes per chord, a chord every 0.4 s.
        QStringList arguments{"-n", "-r", "48000", "-c", "3", folder + "/chords.wav", "synth"};
        const QStringList chords{"C3 E3 G3", "A2 C3 E3", "F3 A3 C4", "G3 B3 D4", "D3 F#3 A3", "E3 G#3 B3",
                                 "B2 D#3 F#3", "C4 E4 G4", "A3 C#4 E4", "F#3 A#3 C#4", "G#3 C4 D#4", "A#3 D4 F4"};
        for (int i = 0; i < chords.size(); ++i) {
            if (i > 0)
                arguments << ":" << "synth";
            arguments << "0.4";
            for (const QString& note : chords.at(i).split(' '))
                arguments << "pluck" << note;
        }
        QProcess sox;
        sox.start("sox", arguments);
        QString stopped;
        QVERIFY2(ProgressWatch::waitForFinished(sox, folder + "/chords.wav", &stopped), qPrintable(stopped));
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        QVERIFY2(sox.exitStatus() == QProcess::NormalExit && sox.exitCode() == 0, sox.readAllStandardError().constData());
        QVERIFY2(AudioFixtures::runFfmpeg({"-i", folder + "/chords.wav", "-ac", "2", "-f", "f32le", "-ar", "48000",
                                           raw},
                                          &error),
                 qPrintable(error));
    } else {
        // The row names only the noise; length and rate are added here, to fit the rate the buffer
        // is read with below.
        QVERIFY2(AudioFixtures::runFfmpeg({"-f", "lavfi", "-i", source + ":duration=5:sample_rate=48000", "-ac", "2",
                                           "-f", "f32le", raw},
                                          &error),
                 qPrintable(error));
    }
    const QAudioBuffer buffer = floatFileBuffer(raw, 48000, 2);
    // At least a second of sound must be there. An empty or cut-off file would also give no digits
    // and let the test pass for nothing.
    QVERIFY(buffer.frameCount() > 48000);

    DtmfDetector detector;
    feedInChunks(detector, buffer);
    QCOMPARE(detector.received(), QString());
}

OV_TEST_MAIN(DtmfDetectorTest)
#include "tst_dtmfdetector.moc"
