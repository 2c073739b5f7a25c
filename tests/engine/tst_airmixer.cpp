#include "AirMixer.h"
#include "AirWitness.h"
#include "AudioFixtures.h"
#include "FadeRamp.h"
#include "HeardAudio.h"
#include "MixerRig.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "TricklingWaveFifo.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <thread>

using MixerRig::blockFrames;
using MixerRig::cueOf;
using MixerRig::rate;
using MixerRig::Rig;
using MixerRig::urlOf;

// The air mixer on its own, driven by the test as its output: junctions,
// fades, the automatic mix and positions, measured sample for sample.
class AirMixerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void junctionIsGapless_data();
    void junctionIsGapless();
    void fadeToSilenceStopsAndRewinds_data();
    void fadeToSilenceStopsAndRewinds();
    void fadeInLastsFromTheFirstSample_data();
    void fadeInLastsFromTheFirstSample();
    void mixStartsThePartnerWhenDue();
    void aCueThatCannotOpenLetsTheTrackEnd();
    void aChainOfCuesPlaysRowAfterRow();
    void aChainMeantForASourceGoneByIsDropped();
    void aSeekThatComesAfterTheEndReportsTheEnd();
    void positionsAreWhatWasHeard();
    void commandsFromAnotherThreadRunInOrder();
    void aSlowlyReadFileStartsWithinItsWait();
    void aFileThatTricklesInPlaysOn();

private:
    QString m_folder;
};

void AirMixerTest::initTestCase()
{
    m_folder = TestEnvironment::makeFolder(QStringLiteral("airmixer"));
}

void AirMixerTest::junctionIsGapless_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("secondRate");
    QTest::addColumn<int>("secondChannels");
    QTest::newRow("same format") << "a.wav" << "b.wav" << 44100 << 2;
    QTest::newRow("48 kHz mono after 44.1 kHz stereo") << "a.wav" << "b.wav" << 48000 << 1;
    QTest::newRow("MP3 into FLAC at 48 kHz") << "a.mp3" << "b.flac" << 48000 << 2;
}

// Two continuous tones end to end, the second of another rate or channel
// layout: the second follows the first in the same stream, converted, with
// nothing lost or added between them.
void AirMixerTest::junctionIsGapless()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, secondRate);
    QFETCH(int, secondChannels);
    const QString a = AudioFixtures::tone(m_folder + QStringLiteral("/1-") + first, 440, 0.6, 0.5);
    const QString b = AudioFixtures::tone(m_folder + QStringLiteral("/2-") + second, 440, 0.6, 0.5, secondRate,
                                          secondChannels);
    QVERIFY(!a.isEmpty() && !b.isEmpty());

    Rig rig;
    // The lane's audio is also the internal mix.
    auto feed = std::make_shared<InternalMixFeed>();
    InternalMixReader internalMix(feed);
    rig.mixer.feedInternalMix(0, feed);
    rig.mixer.load(0, urlOf(a), 1, 2);
    QVERIFY(rig.waitFor(AirReport::Kind::Opened, 0));
    DeckCue cue;
    cue.id = 7;
    cue.source = urlOf(b);
    rig.mixer.setCue(0, cue, 3, 4);
    QVERIFY(QTest::qWaitFor([&] { rig.settle(); return rig.mixer.isCueReady(); }, 5000));
    QVERIFY(rig.waitForLaneAudio(0));
    const AirWitness witness;
    rig.mixer.play(0);
    rig.pull(rate * 3 / 2);

    const Rig::Heard* taken = rig.find(AirReport::Kind::CueTaken, 0);
    QVERIFY(taken);
    QCOMPARE(taken->report.cueId, quint64(7));
    QCOMPARE(taken->report.serial, quint64(4));
    QVERIFY(!rig.find(AirReport::Kind::Ended, 0) || rig.find(AirReport::Kind::Ended, 0)->atFrame > taken->atFrame);
    // A silence says where it was (the junction is at 600 ms of sound) and
    // whether a lane had nothing to mix then.
    QVERIFY2(rig.longestSilenceMs() == 0,
             qPrintable(QStringLiteral("silences %1, junction at %2 ms; %3")
                            .arg(HeardAudio::silencesText(rig.heardPcm()))
                            .arg(taken->atFrame * 1000 / rate)
                            .arg(witness.verdict())));
    // Both tones were heard whole: 1.2 s of sound.
    const auto loud = std::count_if(rig.left.begin(), rig.left.end(), [](float s) { return std::abs(s) > 0.01; });
    QVERIFY2(std::abs(loud - qint64(1.2 * rate)) < rate / 50, qPrintable(QString::number(loud)));
    QVERIFY(rig.waitFor(AirReport::Kind::Ended, 0));

    // The internal mix went on into the cue the same way: both tones
    // whole, one after the other, in the mix's format.
    qint64 fedLoud = 0;
    qint64 fedFrames = 0;
    for (QAudioBuffer block = internalMix.next(); block.isValid(); block = internalMix.next()) {
        QCOMPARE(block.format().sampleRate(), rate);
        const auto* samples = block.constData<float>();
        for (qint64 f = 0; f < block.frameCount(); ++f)
            fedLoud += std::abs(samples[f * block.format().channelCount()]) > 0.01 ? 1 : 0;
        fedFrames += block.frameCount();
    }
    QVERIFY2(std::abs(fedLoud - qint64(1.2 * rate)) < rate / 50, qPrintable(QString::number(fedLoud)));
    QVERIFY2(std::abs(fedFrames - qint64(1.2 * rate)) < rate / 50, qPrintable(QString::number(fedFrames)));
    QCOMPARE(internalMix.takeLostMs(), 0);
}

void AirMixerTest::fadeToSilenceStopsAndRewinds_data()
{
    QTest::addColumn<int>("fadeMs");
    QTest::newRow("500 ms") << 500;
    QTest::newRow("2500 ms") << 2500;
    QTest::newRow("30 ms") << 30;
}

// A fade out to stop lasts FadeRamp's length counted in samples, falls
// evenly, and stops the lane where it reaches silence; the lane's source
// goes back to its start under a new serial, as a stop would leave it.
void AirMixerTest::fadeToSilenceStopsAndRewinds()
{
    QFETCH(int, fadeMs);
    const QString tone = AudioFixtures::tone(m_folder + QStringLiteral("/steady.wav"), 440, 5.0, 0.5);
    QVERIFY(!tone.isEmpty());
    Rig rig;
    const quint64 serial = AirMixer::nextSerial();
    rig.mixer.load(0, urlOf(tone), AirMixer::nextSerial(), serial);
    QVERIFY(rig.waitFor(AirReport::Kind::Opened, 0));
    QVERIFY(rig.waitForLaneAudio(0));
    rig.mixer.play(0);
    rig.pull(rate / 2);
    const qint64 fadeStart = qint64(rig.left.size());
    rig.mixer.fade(0, 0.0, fadeMs, true);
    rig.pull(rate * 3);

    const qint64 length = qint64(FadeRamp::stepsFor(fadeMs)) * FadeRamp::tickMs * rate / 1000;
    const Rig::Heard* stopped = rig.find(AirReport::Kind::StoppedAtSilence, 0);
    QVERIFY(stopped);
    QCOMPARE(stopped->report.serial, serial);
    QVERIFY(stopped->report.newSerial > serial);
    // Half way down the ramp the tone is at half its level; after the ramp
    // nothing more is mixed.
    const qint64 span = std::max<qint64>(length / 20, 100);
    QVERIFY2(std::abs(rig.peak(fadeStart + length / 2 - span / 2, span) - 0.25) < 0.02,
             qPrintable(QString::number(rig.peak(fadeStart + length / 2 - span / 2, span))));
    QVERIFY(rig.peak(fadeStart, 200) > 0.45);
    QCOMPARE(rig.peak(fadeStart + length + 1, rate), 0.0);
    QVERIFY(rig.peak(fadeStart + length - 2 * blockFrames, blockFrames) > 0.0);

    // Played again, the source starts over at full level.
    QVERIFY(rig.waitForLaneAudio(0));
    rig.mixer.fade(0, 1.0, 0, false);
    rig.mixer.play(0);
    rig.pull(rate / 2);
    QVERIFY(rig.peak(qint64(rig.left.size()) - rate / 4, rate / 4) > 0.45);
}

void AirMixerTest::fadeInLastsFromTheFirstSample_data()
{
    QTest::addColumn<int>("outputLateMs");
    QTest::newRow("output takes at once") << 0;
    // The output takes its first block half a second after Play (a sound
    // server held up by a busy machine): the file is long decoded by then.
    QTest::newRow("output opens late") << 500;
}

// A fade-in begins with the first sample the lane mixes, however late its
// source opens or its output takes the first block: it takes its whole
// length, counted in samples from the first one above -60 dBFS, to reach
// full level, and that first sample is the file's first: the pitch that
// changes 2.5 s into the file changes 2.5 s after it.
void AirMixerTest::fadeInLastsFromTheFirstSample()
{
    QFETCH(int, outputLateMs);
    const QString tone = AudioFixtures::toneSteps(m_folder + QStringLiteral("/fadein.wav"), {{500, 2.5}, {700, 1.5}});
    QVERIFY(!tone.isEmpty());
    Rig rig;
    rig.mixer.fade(0, 0.0, 0, false);
    rig.mixer.load(0, urlOf(tone), 1, 2);
    rig.mixer.play(0);
    rig.mixer.fade(0, 1.0, 2000, false);
    if (outputLateMs > 0) {
        QVERIFY(rig.waitFor(AirReport::Kind::Opened, 0));
        QTest::qWait(outputLateMs);
    }
    // The mix is judged over the three seconds from its first sample, however
    // late a busy machine let the source open: it is taken until it holds
    // them (20 s of mix at most, a hang guard).
    const auto firstMixedFrame = [&rig] {
        const auto first = std::find_if(rig.left.begin(), rig.left.end(), [](float s) { return s != 0.0f; });
        return first == rig.left.end() ? -1 : qint64(first - rig.left.begin());
    };
    do {
        rig.pull(rate / 10);
    } while ((firstMixedFrame() < 0 || qint64(rig.left.size()) < firstMixedFrame() + 3 * rate)
             && rig.left.size() < size_t(20 * rate));
    const qint64 start = firstMixedFrame();
    QVERIFY2(start >= 0, "nothing was mixed in 20 s");
    QVERIFY2(std::abs(rig.peak(start + rate - 400, 800) - 0.25) < 0.02,
             qPrintable(QString::number(rig.peak(start + rate - 400, 800))));
    QVERIFY(rig.peak(start + 2 * rate - 1000, 800) < 0.5);
    QVERIFY(rig.peak(start + 2 * rate + 200, 800) > 0.49);

    // The linear ramp reaches 99 % of full level 20 ms before its end; its
    // first sample above -60 dBFS comes a few ms after its start.
    const QByteArray mixed = rig.heardPcm();
    const int lengthMs = HeardAudio::fadeInMs(mixed, 0.5);
    QVERIFY2(lengthMs >= 1970 && lengthMs <= 1980, qPrintable(QString::number(lengthMs)));
    const qsizetype firstSample = HeardAudio::firstSampleFrame(mixed);
    const qsizetype change = HeardAudio::firstFrameWithTone(mixed, firstSample, 700, 0.25);
    QVERIFY(firstSample >= 0 && change > firstSample);
    const qint64 changeMs = (change - firstSample) * 1000 / rate;
    qInfo("a 2000 ms fade-in mixed over %d ms, the change of pitch %lld ms after the first sample", lengthMs,
          changeMs);
    QVERIFY2(std::abs(changeMs - 2500) <= 10, qPrintable(QString::number(changeMs)));
}

// With a mix cue the partner lane starts when the rule says the mix is due
// (here a second before the end), fading in, while the outgoing lane fades
// out as the junction says and stops at silence.
void AirMixerTest::mixStartsThePartnerWhenDue()
{
    const QString outgoing = AudioFixtures::tone(m_folder + QStringLiteral("/out.wav"), 440, 3.0, 0.5);
    const QString incoming = AudioFixtures::tone(m_folder + QStringLiteral("/in.wav"), 660, 2.0, 0.5);
    QVERIFY(!outgoing.isEmpty() && !incoming.isEmpty());
    Rig rig;
    rig.mixer.load(0, urlOf(outgoing), 1, 2);
    QVERIFY(rig.waitFor(AirReport::Kind::Opened, 0));
    DeckCue cue;
    cue.id = 9;
    cue.source = urlOf(incoming);
    cue.fadeInMs = 200;
    cue.mix = true;
    cue.junction.crossfadeEnabled = true;
    cue.junction.mixPointMs = 1000;
    cue.junction.fadeOutMs = 400;
    cue.junction.minCrossfadeMs = 1000;
    rig.mixer.setCue(0, cue, 3, 4);
    QVERIFY(QTest::qWaitFor([&] { rig.settle(); return rig.mixer.isCueReady(); }, 5000));
    QVERIFY(rig.waitForLaneAudio(0));
    rig.mixer.play(0);
    rig.pull(rate * 9 / 2);

    const Rig::Heard* taken = rig.find(AirReport::Kind::CueTaken, 1);
    QVERIFY(taken);
    QCOMPARE(taken->report.cueId, quint64(9));
    QCOMPARE(taken->report.fadeInMs, 200);
    // Due once 1000 ms or less remain, judged every 10 ms.
    QVERIFY2(std::abs(taken->atFrame - 2 * rate) <= blockFrames, qPrintable(QString::number(taken->atFrame)));
    // The outgoing lane fades out over 400 ms and stops; it never ends.
    const Rig::Heard* stopped = rig.find(AirReport::Kind::StoppedAtSilence, 0);
    QVERIFY(stopped);
    QVERIFY2(std::abs(stopped->atFrame - taken->atFrame - rate * 400 / 1000) <= 2 * blockFrames,
             qPrintable(QString::number(stopped->atFrame - taken->atFrame)));
    QVERIFY(!rig.find(AirReport::Kind::Ended, 0));
    // No hole anywhere: the incoming tone comes up as the outgoing one goes.
    QCOMPARE(rig.longestSilenceMs(), 0);
    QVERIFY(rig.waitFor(AirReport::Kind::Ended, 1));
}

// A cued file that cannot be decoded is reported, and the track before it
// simply ends: the engine decides what follows.
void AirMixerTest::aCueThatCannotOpenLetsTheTrackEnd()
{
    const QString tone = AudioFixtures::tone(m_folder + QStringLiteral("/short.wav"), 440, 0.5, 0.5);
    const QString broken = AudioFixtures::corrupt(m_folder + QStringLiteral("/broken.mp3"));
    QVERIFY(!tone.isEmpty() && !broken.isEmpty());
    Rig rig;
    rig.mixer.load(0, urlOf(tone), 1, 2);
    DeckCue cue;
    cue.id = 5;
    cue.source = urlOf(broken);
    rig.mixer.setCue(0, cue, 3, 4);
    QVERIFY(rig.waitFor(AirReport::Kind::CueFailed, 0));
    QCOMPARE(rig.find(AirReport::Kind::CueFailed, 0)->report.cueId, quint64(5));
    rig.mixer.play(0);
    QVERIFY(rig.pullUntil(AirReport::Kind::Ended, 0, rate / 10));
    QVERIFY(!rig.find(AirReport::Kind::CueTaken, 0));
    // The track was heard whole before it ended.
    const auto loud = std::count_if(rig.left.begin(), rig.left.end(), [](float s) { return std::abs(s) > 0.01; });
    QVERIFY2(std::abs(loud - qint64(rate / 2)) < rate / 50, qPrintable(QString::number(loud)));
}

// Two short rows after a track, cued as a chain: the air goes on from one
// to the next by itself, gapless, and reports each cue it takes in order.
void AirMixerTest::aChainOfCuesPlaysRowAfterRow()
{
    const QString a = AudioFixtures::tone(m_folder + QStringLiteral("/chain-a.wav"), 440, 0.5, 0.5);
    const QString b = AudioFixtures::tone(m_folder + QStringLiteral("/chain-b.wav"), 440, 0.2, 0.5, 48000, 1);
    const QString c = AudioFixtures::tone(m_folder + QStringLiteral("/chain-c.wav"), 440, 0.5, 0.5);
    QVERIFY(!a.isEmpty() && !b.isEmpty() && !c.isEmpty());
    Rig rig;
    rig.mixer.load(0, urlOf(a), 1, 2);
    QVERIFY(rig.waitFor(AirReport::Kind::Opened, 0));
    rig.mixer.setCues(0, 1, {{cueOf(7, urlOf(b)), 3, 4}, {cueOf(8, urlOf(c)), 5, 6}});
    QVERIFY(QTest::qWaitFor([&] { rig.settle(); return rig.mixer.isCueReady(); }, 5000));
    QVERIFY(rig.waitForLaneAudio(0));
    rig.mixer.play(0);
    rig.pull(rate * 3 / 2);

    QList<quint64> taken;
    for (const Rig::Heard& heard : std::as_const(rig.reports)) {
        if (heard.report.kind == AirReport::Kind::CueTaken)
            taken << heard.report.cueId;
        QVERIFY(heard.report.kind != AirReport::Kind::Ended || heard.report.serial == 6);
    }
    QCOMPARE(taken, (QList<quint64>{7, 8}));
    QCOMPARE(rig.longestSilenceMs(), 0);
    const auto loud = std::count_if(rig.left.begin(), rig.left.end(), [](float s) { return std::abs(s) > 0.01; });
    QVERIFY2(std::abs(loud - qint64(1.2 * rate)) < rate / 50, qPrintable(QString::number(loud)));
}

// A chain, or a seek, given for the source a lane played before it went on
// into its cue comes too late (the window had not heard of the junction):
// it is dropped, and the lane's next chain is the one given for what it
// plays.
void AirMixerTest::aChainMeantForASourceGoneByIsDropped()
{
    const QString a = AudioFixtures::tone(m_folder + QStringLiteral("/late-a.wav"), 440, 0.3, 0.5);
    const QString b = AudioFixtures::tone(m_folder + QStringLiteral("/late-b.wav"), 440, 0.5, 0.5);
    const QString c = AudioFixtures::tone(m_folder + QStringLiteral("/late-c.wav"), 440, 0.4, 0.5);
    QVERIFY(!a.isEmpty() && !b.isEmpty() && !c.isEmpty());
    Rig rig;
    rig.mixer.load(0, urlOf(a), 1, 2);
    rig.mixer.setCues(0, 1, {{cueOf(7, urlOf(b)), 3, 4}});
    QVERIFY(QTest::qWaitFor([&] { rig.settle(); return rig.mixer.isCueReady(); }, 5000));
    rig.mixer.play(0);
    while (!rig.find(AirReport::Kind::CueTaken, 0))
        rig.pull(rate / 100);

    const DeckCue cueC = cueOf(8, urlOf(c));
    rig.mixer.setCues(0, 1, {{cueC, 5, 6}});  // meant to follow A
    QVERIFY(!rig.mixer.isCueReady());
    rig.mixer.seek(0, 400, 9, 1);  // meant for A: B is not cut short
    rig.mixer.setCues(0, 3, {{cueC, 5, 6}});  // meant to follow B
    QVERIFY(QTest::qWaitFor([&] { rig.settle(); return rig.mixer.isCueReady(); }, 5000));
    rig.pull(rate);
    const auto taken = std::count_if(rig.reports.begin(), rig.reports.end(), [](const Rig::Heard& heard) {
        return heard.report.kind == AirReport::Kind::CueTaken;
    });
    QCOMPARE(taken, 2);
    QCOMPARE(rig.longestSilenceMs(), 0);
    const auto loud = std::count_if(rig.left.begin(), rig.left.end(), [](float s) { return std::abs(s) > 0.01; });
    QVERIFY2(std::abs(loud - qint64(1.2 * rate)) < rate / 50, qPrintable(QString::number(loud)));
}

// A seek that reaches a lane after its source has ended (sent by a deck
// that had not heard of the end) leaves the lane ended and reports the end
// again under the seek's serial: the deck listens for that one now.
void AirMixerTest::aSeekThatComesAfterTheEndReportsTheEnd()
{
    const QString a = AudioFixtures::tone(m_folder + QStringLiteral("/ends.wav"), 440, 0.3, 0.5);
    QVERIFY(!a.isEmpty());
    Rig rig;
    rig.mixer.load(0, urlOf(a), 1, 2);
    QVERIFY(rig.waitFor(AirReport::Kind::Opened, 0));
    rig.mixer.play(0);
    while (!rig.find(AirReport::Kind::Ended, 0))
        rig.pull(rate / 100);
    rig.reports.clear();
    rig.mixer.seek(0, 200, 9);
    rig.pull(rate / 5);
    const Rig::Heard* ended = rig.find(AirReport::Kind::Ended, 0);
    QVERIFY(ended);
    QCOMPARE(ended->report.serial, quint64(9));
    QVERIFY(rig.peak(qint64(rig.left.size()) - rate / 10, rate / 10) == 0.0);
}

// Positions tell what the output has played, not what was mixed ahead of it.
void AirMixerTest::positionsAreWhatWasHeard()
{
    const QString tone = AudioFixtures::tone(m_folder + QStringLiteral("/position.wav"), 440, 3.0, 0.5);
    QVERIFY(!tone.isEmpty());
    Rig rig;
    rig.mixer.load(0, urlOf(tone), 1, 2);
    QVERIFY(rig.waitFor(AirReport::Kind::Opened, 0));
    // The output is 300 ms behind the mix.
    rig.lag = rate * 3 / 10;
    rig.mixer.play(0);
    rig.pull(rate);
    const auto last = std::find_if(rig.reports.rbegin(), rig.reports.rend(), [](const Rig::Heard& heard) {
        return heard.report.kind == AirReport::Kind::Position;
    });
    QVERIFY(last != rig.reports.rend());
    const Rig::Heard* position = &*last;
    QCOMPARE(position->report.serial, quint64(2));
    const qint64 firstSound = std::find_if(rig.left.begin(), rig.left.end(), [](float s) { return s != 0.0f; })
                              - rig.left.begin();
    const qint64 expectedMs = (position->atFrame - rig.lag - firstSound) * 1000 / rate;
    QVERIFY2(std::abs(position->report.ms - expectedMs) <= 15,
             qPrintable(QStringLiteral("%1, expected %2").arg(position->report.ms).arg(expectedMs)));
}

// Commands posted from other threads run on the mixer's thread in the order
// they were posted.
void AirMixerTest::commandsFromAnotherThreadRunInOrder()
{
    Rig rig;
    QList<int> ran;
    std::thread poster([&] {
        for (int i = 0; i < 200; ++i)
            rig.mixer.post([&ran, i](AirMixer*) { ran << i; });
    });
    poster.join();
    QTRY_COMPARE(ran.size(), 200);
    for (int i = 0; i < 200; ++i)
        QCOMPARE(ran.at(i), i);
}

namespace {

// What a file's lane waits for before it starts: a second of audio, for
// no longer than 150 ms, and then a tenth of a second at least.
constexpr qint64 fileStartWaitFrames = rate * 150 / 1000;
constexpr qint64 startFrames = rate / 10;

qint64 firstSoundFrame(const Rig& rig)
{
    const auto loud = std::find_if(rig.left.begin(), rig.left.end(), [](float s) { return std::abs(s) > 0.01f; });
    return loud == rig.left.end() ? -1 : qint64(loud - rig.left.begin());
}

// The sound in the mix, in ms: its 1 ms windows that hold any.
qint64 soundingMs(const Rig& rig)
{
    constexpr qint64 window = rate / 1000;
    qint64 ms = 0;
    for (qint64 at = 0; at + window <= qint64(rig.left.size()); at += window)
        ms += rig.peak(at, window) > 0.01 ? 1 : 0;
    return ms;
}

}  // namespace

// A file whose disk gives its first 700 ms at once and then nothing for a
// while (a slow share) is heard 150 ms after the lane starts, with what
// has come, rather than once a whole second has come (here: never). The
// audio it starts with is decoded before the start, so the mix's own
// frames judge the wait, not the machine.
void AirMixerTest::aSlowlyReadFileStartsWithinItsWait()
{
    // The writer goes first and lets go of a decoder still reading.
    Rig rig;
    TricklingWaveFifo slow;
    TricklingWaveFifo::Options options;
    options.openingMs = 700;
    QVERIFY(slow.start(m_folder + QStringLiteral("/slow-start.wav"), options));
    rig.mixer.load(0, urlOf(slow.path()), 1, 2);
    QVERIFY(rig.waitFor(AirReport::Kind::Opened, 0));
    QVERIFY(QTest::qWaitFor(
        [&] {
            rig.settle();
            return rig.mixer.laneHasAudio(0, startFrames);
        },
        10000));
    rig.mixer.play(0);
    rig.pull(2 * rate);

    const qint64 firstSound = firstSoundFrame(rig);
    QVERIFY2(firstSound >= 0, "nothing was heard in 2 s");
    qInfo("first sound %lld ms after the start", firstSound * 1000 / rate);
    QVERIFY2(firstSound <= fileStartWaitFrames + blockFrames, qPrintable(QString::number(firstSound)));
    QVERIFY(!rig.find(AirReport::Kind::Failed, 0));
}

// A file whose disk gives it slowly but steadily (its first 1.2 s at once,
// then 150 ms each second) plays as it comes: each time the lane runs dry
// it waits for a tenth of a second, and the air never gives the file up as
// stalled while its decoder still makes progress, however long the lane
// has waited for its audio. Once the disk catches up, the file plays to
// its end, every part of it heard once.
void AirMixerTest::aFileThatTricklesInPlaysOn()
{
    Rig rig;
    TricklingWaveFifo slow;
    TricklingWaveFifo::Options options;
    options.seconds = 3.0;
    options.openingMs = 1200;
    options.paceMsPerSecond = 150;
    QVERIFY(slow.start(m_folder + QStringLiteral("/trickling.wav"), options));
    rig.mixer.load(0, urlOf(slow.path()), 1, 2);
    QVERIFY(rig.waitFor(AirReport::Kind::Opened, 0));
    rig.mixer.play(0);
    // A second of audio takes the disk more than 5 s to give.
    rig.pull(8 * rate);
    const Rig::Heard* failed = rig.find(AirReport::Kind::Failed, 0);
    QVERIFY2(!failed, qPrintable(failed ? failed->report.text : QString()));
    QVERIFY(rig.peak(qint64(rig.left.size()) - 2 * rate, 2 * rate) > 0.2);

    slow.release();
    while (!rig.find(AirReport::Kind::Ended, 0) && rig.left.size() < size_t(20 * rate))
        rig.pull(rate / 10);
    QVERIFY(rig.find(AirReport::Kind::Ended, 0));
    QVERIFY(!rig.find(AirReport::Kind::Failed, 0));
    const qint64 heardMs = soundingMs(rig);
    QVERIFY2(std::abs(heardMs - 3000) <= 50, qPrintable(QString::number(heardMs)));
}

OV_TEST_MAIN(AirMixerTest)
#include "tst_airmixer.moc"
