#include "AirMixer.h"
#include "AudioFixtures.h"
#include "FadeRamp.h"
#include "HeardAudio.h"
#include "LiveStreamServer.h"
#include "MixerRig.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include <QTcpServer>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

using MixerRig::blockFrames;
using MixerRig::rate;
using MixerRig::Rig;

QUrl urlOf(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// A cue of `source` that follows at the end of the track.
DeckCue cueOf(quint64 id, const QUrl& source, bool isStream = false)
{
    DeckCue cue;
    cue.id = id;
    cue.source = source;
    cue.isStream = isStream;
    return cue;
}

}  // namespace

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
    void aBadCueIsPassedOverAtTheJunction_data();
    void aBadCueIsPassedOverAtTheJunction();
    void aStreamBehindAShortCueIsConnectedAheadOfItsJunction();
    void aStreamAfterAStreamIsConnectedAheadOfItsJunction_data();
    void aStreamAfterAStreamIsConnectedAheadOfItsJunction();
    void aStreamFirstConnectedAtItsJunctionHasTimeToAnswer();
    void aSeekThatComesAfterTheEndReportsTheEnd();
    void positionsAreWhatWasHeard();
    void commandsFromAnotherThreadRunInOrder();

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
    rig.mixer.play(0);
    rig.pull(rate * 3 / 2);

    const Rig::Heard* taken = rig.find(AirReport::Kind::CueTaken, 0);
    QVERIFY(taken);
    QCOMPARE(taken->report.cueId, quint64(7));
    QCOMPARE(taken->report.serial, quint64(4));
    QVERIFY(!rig.find(AirReport::Kind::Ended, 0) || rig.find(AirReport::Kind::Ended, 0)->atFrame > taken->atFrame);
    QCOMPARE(rig.longestSilenceMs(), 0);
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
    rig.pull(rate * 3);
    const auto first = std::find_if(rig.left.begin(), rig.left.end(), [](float s) { return s != 0.0f; });
    QVERIFY(first != rig.left.end());
    const qint64 start = first - rig.left.begin();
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
    rig.pull(rate);
    QVERIFY(rig.find(AirReport::Kind::Ended, 0));
    QVERIFY(!rig.find(AirReport::Kind::CueTaken, 0));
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

void AirMixerTest::aBadCueIsPassedOverAtTheJunction_data()
{
    QTest::addColumn<QString>("bad");
    QTest::newRow("a file that cannot be decoded") << "file";
    QTest::newRow("a stream that never answers") << "stream";
}

// The first cue of a chain cannot be played when its junction comes: it is
// reported and passed over, and the next one plays at once.
void AirMixerTest::aBadCueIsPassedOverAtTheJunction()
{
    QFETCH(QString, bad);
    QTcpServer mute;  // the system takes the connection; nothing answers
    QVERIFY(mute.listen(QHostAddress::LocalHost));
    const QString a = AudioFixtures::tone(m_folder + QStringLiteral("/before-bad.wav"), 440, 1.2, 0.5);
    const QString c = AudioFixtures::tone(m_folder + QStringLiteral("/after-bad.wav"), 440, 0.4, 0.5);
    QVERIFY(!a.isEmpty() && !c.isEmpty());
    const DeckCue badCue = bad == QLatin1String("file")
                               ? cueOf(7, urlOf(AudioFixtures::corrupt(m_folder + QStringLiteral("/bad.mp3"))))
                               : cueOf(7, QUrl(QStringLiteral("http://127.0.0.1:%1/live").arg(mute.serverPort())), true);
    Rig rig;
    rig.mixer.load(0, urlOf(a), 1, 2);
    rig.mixer.setCues(0, 1, {{badCue, 3, 4}, {cueOf(8, urlOf(c)), 5, 6}});
    QVERIFY(rig.waitFor(AirReport::Kind::Opened, 0));
    rig.mixer.play(0);
    rig.pull(rate * 2);

    const Rig::Heard* failed = rig.find(AirReport::Kind::CueFailed, 0);
    const Rig::Heard* taken = rig.find(AirReport::Kind::CueTaken, 0);
    QVERIFY(failed && taken);
    QCOMPARE(failed->report.cueId, quint64(7));
    QVERIFY(!failed->report.text.isEmpty());
    QCOMPARE(taken->report.cueId, quint64(8));
    QVERIFY(failed->atFrame <= taken->atFrame);
    QVERIFY2(rig.longestSilenceMs() <= 20, qPrintable(QString::number(rig.longestSilenceMs())));
}

// A stream cued behind a short jingle is connected when its own junction
// draws near, counted over the jingle's length, not only once the jingle
// plays: a slow but healthy server (it answers 2 s after the connection)
// has answered by then, though the jingle lasts only 1.2 s. While its
// junction is far off, it is not connected yet.
void AirMixerTest::aStreamBehindAShortCueIsConnectedAheadOfItsJunction()
{
    const QString a = AudioFixtures::tone(m_folder + QStringLiteral("/before-jingle.wav"), 440, 4.5, 0.5);
    const QString jingle = AudioFixtures::tone(m_folder + QStringLiteral("/short-jingle.wav"), 660, 1.2, 0.5);
    const QString live = AudioFixtures::tone(m_folder + QStringLiteral("/slow-stream.mp3"), 880, 20.0, 0.5);
    QVERIFY(!a.isEmpty() && !jingle.isEmpty() && !live.isEmpty());
    LiveStreamServer slow;
    LiveStreamServer::Options options;
    options.answerAfterMs = 2000;
    QVERIFY(slow.start(live, options));
    Rig rig;
    rig.mixer.load(0, urlOf(a), 1, 2);
    rig.mixer.setCues(0, 1, {{cueOf(7, urlOf(jingle)), 3, 4}, {cueOf(8, slow.url(), true), 5, 6}});
    QVERIFY(rig.waitFor(AirReport::Kind::Opened, 0));
    QVERIFY(QTest::qWaitFor([&] { rig.settle(); return rig.mixer.isCueReady(); }, 5000));
    rig.mixer.play(0);
    rig.pull(rate / 2);
    QCOMPARE(slow.connectionCount(), 0);  // 5.2 s before its junction

    rig.pull(rate * 6);  // the jingle ends 5.7 s in
    QVERIFY(!rig.find(AirReport::Kind::CueFailed, 0));
    QList<quint64> taken;
    qint64 streamFrom = -1;
    for (const Rig::Heard& heard : std::as_const(rig.reports)) {
        if (heard.report.kind != AirReport::Kind::CueTaken)
            continue;
        taken << heard.report.cueId;
        streamFrom = heard.atFrame;
    }
    QCOMPARE(taken, (QList<quint64>{7, 8}));
    // Counted from the first sound: a busy machine may start the first row
    // a few blocks late, until its decoder has audio to start with.
    const qint64 firstSound = std::find_if(rig.left.begin(), rig.left.end(), [](float s) { return s != 0.0f; })
                              - rig.left.begin();
    QVERIFY2(std::abs(streamFrom - firstSound - qint64(5.7 * rate)) < rate / 10,
             qPrintable(QStringLiteral("%1 after %2").arg(streamFrom).arg(firstSound)));
    QVERIFY(rig.peak(streamFrom + rate / 10, rate / 2) > 0.2);
    QVERIFY2(rig.longestSilenceMs() <= 50, qPrintable(QString::number(rig.longestSilenceMs())));
}

void AirMixerTest::aStreamAfterAStreamIsConnectedAheadOfItsJunction_data()
{
    // How the stream on air ends: at its time limit (in ms; 0 for none),
    // crossfading into what follows or not, or when its server closes the
    // connection (ms after its answer; 0 for never).
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<int>("crossfadeMs");
    QTest::addColumn<int>("hangUpAfterMs");
    // When the cued stream's server answers, in ms after the connection;
    // -1: it takes the connection and never answers.
    QTest::addColumn<int>("answerAfterMs");
    // What follows the cued stream (which has a limit of 2 s): a file, or
    // a third stream, also slow to answer.
    QTest::addColumn<bool>("chained");
    QTest::addColumn<int>("longestSilenceMs");

    QTest::newRow("a limited stream, then one answering after 1.5 s") << 4000 << 0 << 0 << 1500 << false << 20;
    QTest::newRow("a limited stream, then one answering after 300 ms") << 4000 << 0 << 0 << 300 << false << 20;
    QTest::newRow("a limited stream crossfading into a slow one") << 4000 << 500 << 0 << 1500 << false << 0;
    QTest::newRow("a stream its server ends, then a slow one") << 0 << 0 << 3000 << 1500 << false << 500;
    QTest::newRow("three streams, each slow to answer") << 3000 << 0 << 0 << 1500 << true << 20;
    // A stream that never answers is passed over: at once where it had 4 s
    // to answer before its junction, after 1 s at most where the stream
    // before it ended without warning.
    QTest::newRow("a limited stream, then one that never answers") << 4000 << 0 << 0 << -1 << false << 20;
    QTest::newRow("a stream its server ends, then one that never answers") << 0 << 0 << 3000 << -1 << false << 1020;
}

// A stream cued after a stream row is connected ahead as soon as its
// junction can be foreseen: before the row's time limit, or once the row's
// server has closed the connection and the decoder has read all it sent.
// A slow but healthy server has answered by then and plays without a gap;
// one that never answers is passed over after a short wait. Each stream
// connected ahead waits for its junction without losing its connection or
// its audio.
void AirMixerTest::aStreamAfterAStreamIsConnectedAheadOfItsJunction()
{
    QFETCH(int, limitMs);
    QFETCH(int, crossfadeMs);
    QFETCH(int, hangUpAfterMs);
    QFETCH(int, answerAfterMs);
    QFETCH(bool, chained);
    QFETCH(int, longestSilenceMs);
    const QString first = AudioFixtures::tone(m_folder + QStringLiteral("/first-stream.mp3"), 440, 20.0, 0.5);
    const QString second = AudioFixtures::tone(m_folder + QStringLiteral("/second-stream.mp3"), 660, 20.0, 0.5);
    const QString after = AudioFixtures::tone(m_folder + QStringLiteral("/after-streams.wav"), 880, 0.5, 0.5);
    QVERIFY(!first.isEmpty() && !second.isEmpty() && !after.isEmpty());
    LiveStreamServer onAir;
    LiveStreamServer::Options onAirOptions;
    onAirOptions.hangUpAfterMs = hangUpAfterMs;
    QVERIFY(onAir.start(first, onAirOptions));
    QTcpServer mute;  // the system takes the connection; nothing answers
    QVERIFY(mute.listen(QHostAddress::LocalHost));
    LiveStreamServer slow;
    LiveStreamServer::Options slowOptions;
    slowOptions.answerAfterMs = 1500;
    QVERIFY(slow.start(second, slowOptions));
    LiveStreamServer cued;
    LiveStreamServer::Options cuedOptions;
    cuedOptions.answerAfterMs = std::max(answerAfterMs, 0);
    QVERIFY(cued.start(second, cuedOptions));
    const QUrl cuedUrl = answerAfterMs >= 0 ? cued.url()
                                            : QUrl(QStringLiteral("http://127.0.0.1:%1/live").arg(mute.serverPort()));
    DeckCue cue = cueOf(7, cuedUrl, true);
    cue.limitMs = 2000;
    const DeckCue next = chained ? cueOf(8, slow.url(), true) : cueOf(8, urlOf(after));

    Rig rig;
    rig.mixer.load(0, onAir.url(), 1, 2);
    rig.mixer.setStreamLimit(0, 1, limitMs, crossfadeMs);
    rig.mixer.setCues(0, 1, {{cue, 3, 4}, {next, 5, 6}});
    rig.mixer.play(0);
    // Both cues are taken within 7 s of audio; the mix goes no further
    // than 15 s whatever happens.
    QList<quint64> taken;
    qint64 lastTakenAt = -1;
    while (taken.size() < 2 && rig.left.size() < size_t(15 * rate)) {
        rig.pull(rate / 100);
        for (const Rig::Heard& heard : std::as_const(rig.reports)) {
            if (heard.report.kind == AirReport::Kind::CueTaken && !taken.contains(heard.report.cueId)) {
                taken << heard.report.cueId;
                lastTakenAt = heard.atFrame;
            }
        }
    }
    rig.pull(rate / 2);

    const Rig::Heard* failed = rig.find(AirReport::Kind::CueFailed, 0);
    qInfo("cues taken %s, the last %lld ms in; longest silence %d ms",
          qPrintable(QString::number(taken.value(0)) + QLatin1Char(' ') + QString::number(taken.value(1))),
          lastTakenAt * 1000 / rate, rig.longestSilenceMs());
    if (answerAfterMs >= 0) {
        QVERIFY2(!failed, qPrintable(failed ? failed->report.text : QString()));
        QCOMPARE(taken, (QList<quint64>{7, 8}));
    } else {
        QVERIFY(failed);
        QCOMPARE(failed->report.cueId, quint64(7));
        QCOMPARE(failed->report.text, QStringLiteral("The stream does not answer"));
        QCOMPARE(taken, QList<quint64>{8});
    }
    QVERIFY2(rig.longestSilenceMs() <= longestSilenceMs, qPrintable(QString::number(rig.longestSilenceMs())));
    // The stream that plays last is heard, not only its first moment.
    QVERIFY(rig.peak(lastTakenAt + rate / 10, rate / 5) > 0.2);
    if (limitMs > 0 && answerAfterMs >= 0 && !chained) {
        // The first stream played its 4 s: the one after it did not cut in
        // early.
        const auto firstSound = std::find_if(rig.left.begin(), rig.left.end(), [](float s) { return std::abs(s) > 0.01; });
        const Rig::Heard* second = nullptr;
        for (const Rig::Heard& heard : std::as_const(rig.reports)) {
            if (heard.report.kind == AirReport::Kind::CueTaken && heard.report.cueId == 7)
                second = &heard;
        }
        QVERIFY(second);
        const qint64 playedMs = (second->atFrame - (firstSound - rig.left.begin())) * 1000 / rate;
        QVERIFY2(std::abs(playedMs - limitMs) <= 50, qPrintable(QString::number(playedMs)));
    }
}

// A stream on air whose server stops sending gives no warning of its end:
// the stream cued after it is first connected at the junction, and has as
// long to answer as a file cue has to get ready (a server answering after
// 2 s plays; it is not passed over).
void AirMixerTest::aStreamFirstConnectedAtItsJunctionHasTimeToAnswer()
{
    const QString first = AudioFixtures::tone(m_folder + QStringLiteral("/stalling-stream.mp3"), 440, 20.0, 0.5);
    const QString second = AudioFixtures::tone(m_folder + QStringLiteral("/late-stream.mp3"), 660, 20.0, 0.5);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    LiveStreamServer stalling;
    QVERIFY(stalling.start(first));
    LiveStreamServer late;
    LiveStreamServer::Options lateOptions;
    lateOptions.answerAfterMs = 2000;
    QVERIFY(late.start(second, lateOptions));
    Rig rig;
    rig.mixer.load(0, stalling.url(), 1, 2);
    rig.mixer.setCues(0, 1, {{cueOf(7, late.url(), true), 3, 4}});
    rig.mixer.play(0);
    rig.pull(rate);
    stalling.setSending(false);
    // What was sent plays out, the stall ends the stream 5 s later, and the
    // cued one answers 2 s after that: all within 10 s of audio.
    while (!rig.find(AirReport::Kind::CueTaken, 0) && rig.left.size() < size_t(15 * rate))
        rig.pull(rate / 100);
    rig.pull(rate / 2);

    const Rig::Heard* failed = rig.find(AirReport::Kind::CueFailed, 0);
    QVERIFY2(!failed, qPrintable(failed ? failed->report.text : QString()));
    const Rig::Heard* taken = rig.find(AirReport::Kind::CueTaken, 0);
    QVERIFY(taken);
    QCOMPARE(taken->report.cueId, quint64(7));
    QVERIFY(rig.peak(taken->atFrame + rate / 10, rate / 5) > 0.2);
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

OV_TEST_MAIN(AirMixerTest)
#include "tst_airmixer.moc"
