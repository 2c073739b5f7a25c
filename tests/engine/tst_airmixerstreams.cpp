#include "AirMixer.h"
#include "AudioDecoder.h"
#include "AudioFixtures.h"
#include "LiveStreamServer.h"
#include "MixerRig.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include <QFile>
#include <QTest>

#include <algorithm>
#include <cmath>

using MixerRig::blockFrames;
using MixerRig::cueOf;
using MixerRig::rate;
using MixerRig::Rig;
using MixerRig::urlOf;

namespace {

// How much sound the first `bytes` of MP3 that `server` sent decode to, in
// ms from the first loud sample to the last (as the air's output is
// measured, so the encoder's silent lead-in counts on neither side): what a
// listener can hear of them at most.
qint64 decodableMs(const LiveStreamServer& server, qint64 bytes, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(server.audioPrefix(bytes)) != bytes)
        return -1;
    file.close();
    AudioDecoder decoder(rate, 2);
    if (!decoder.open(QUrl::fromLocalFile(path)))
        return -1;
    qint64 frames = 0;
    qint64 firstLoud = -1;
    qint64 lastLoud = -1;
    QByteArray samples;
    qint64 start = 0;
    while (decoder.decode(samples, start) == AudioDecoder::Status::Ok) {
        const auto* left = reinterpret_cast<const float*>(samples.constData());
        for (qsizetype i = 0; i < samples.size() / 8; ++i, ++frames) {
            if (std::abs(left[2 * i]) <= 0.01f)
                continue;
            if (firstLoud < 0)
                firstLoud = frames;
            lastLoud = frames;
        }
        samples.clear();
    }
    return firstLoud < 0 ? 0 : (lastLoud + 1 - firstLoud) * 1000 / rate;
}

}  // namespace

// The air mixer's stream rows and cues, against MP3 streams on loopback,
// measured on the mixer's own output: a cued stream has its time to answer
// however early it was connected, one that cannot be played is passed over
// at its junction with its reason, and a stream that gives no audio for 5 s
// fails with its reason.
class AirMixerStreamsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void aBadCueIsPassedOverAtTheJunction_data();
    void aBadCueIsPassedOverAtTheJunction();
    void aStreamBehindAShortCueIsConnectedAheadOfItsJunction();
    void aStreamAfterAStreamIsConnectedAheadOfItsJunction_data();
    void aStreamAfterAStreamIsConnectedAheadOfItsJunction();
    void aStreamFirstConnectedAtItsJunctionHasTimeToAnswer();
    void aStreamWithoutAudioFailsWithItsReason_data();
    void aStreamWithoutAudioFailsWithItsReason();
    void aSlowStreamOnAirStillPlays_data();
    void aSlowStreamOnAirStillPlays();
    void aCuedStreamGoneBeforeItsJunctionIsPassedOver_data();
    void aCuedStreamGoneBeforeItsJunctionIsPassedOver();

private:
    QString m_folder;
};

void AirMixerStreamsTest::initTestCase()
{
    m_folder = TestEnvironment::makeFolder(QStringLiteral("airmixerstreams"));
}

void AirMixerStreamsTest::aBadCueIsPassedOverAtTheJunction_data()
{
    // The cue after a track of 2 s: a file that cannot be decoded, a stream
    // that never answers, one whose server answers 2.5 s into the mix, or
    // one that answers and never sends.
    QTest::addColumn<QString>("cue");
    // Whether it plays, and the silence before what follows the track.
    QTest::addColumn<bool>("plays");
    QTest::addColumn<int>("silenceFromMs");
    QTest::addColumn<int>("silenceToMs");
    QTest::newRow("a file that cannot be decoded") << "file" << false << 0 << 20;
    // Connected 2 s ahead, it has 1 s more at the junction: the 3 s it
    // would have had, connected there.
    QTest::newRow("a stream that never answers") << "mute" << false << 970 << 1030;
    // It answers 0.5 s past the junction, and its first audio follows.
    QTest::newRow("a stream answering 2.5 s in") << "slow" << true << 490 << 600;
    // It answered: the junction waits for its audio as long as for a file's.
    QTest::newRow("a stream that answers and never sends") << "silent" << false << 2970 << 3030;
}

// The first cue of a chain is not ready when its junction comes: one that
// cannot be played is reported and passed over, and the next one plays.
// A stream that has not answered yet has as long from its connection as
// one connected at the junction would have had: connecting ahead never
// gives it less time. The slow server answers when the test lets it, at a
// set point of the mix, and the mix waits there until the decoder has read
// the stream: the answer is in time on any machine.
void AirMixerStreamsTest::aBadCueIsPassedOverAtTheJunction()
{
    QFETCH(QString, cue);
    QFETCH(bool, plays);
    QFETCH(int, silenceFromMs);
    QFETCH(int, silenceToMs);
    MuteStreamServer mute;
    QVERIFY(mute.listen());
    const QString a = AudioFixtures::tone(m_folder + QStringLiteral("/before-bad.wav"), 440, 2.0, 0.5);
    const QString c = AudioFixtures::tone(m_folder + QStringLiteral("/after-bad.wav"), 440, 0.4, 0.5);
    const QString live = AudioFixtures::tone(m_folder + QStringLiteral("/slow-to-answer.mp3"), 660, 20.0, 0.5);
    QVERIFY(!a.isEmpty() && !c.isEmpty() && !live.isEmpty());
    LiveStreamServer slow;
    LiveStreamServer::Options options;
    options.holdsAnswer = cue == QLatin1String("slow");
    QVERIFY(slow.start(live, options));
    slow.setSending(cue != QLatin1String("silent"));
    DeckCue first = cueOf(7, slow.url(), true);
    if (cue == QLatin1String("file"))
        first = cueOf(7, urlOf(AudioFixtures::corrupt(m_folder + QStringLiteral("/bad.mp3"))));
    else if (cue == QLatin1String("mute"))
        first = cueOf(7, mute.url(), true);
    first.limitMs = 1000;
    Rig rig;
    rig.mixer.load(0, urlOf(a), 1, 2);
    rig.mixer.setCues(0, 1, {{first, 3, 4}, {cueOf(8, urlOf(c)), 5, 6}});
    QVERIFY(rig.waitFor(AirReport::Kind::Opened, 0));
    // The track sounds from the first block, where a stream cued after it is
    // connected: its junction comes 2 s after the connection.
    QVERIFY(rig.waitForLaneAudio(0));
    rig.mixer.play(0);
    if (options.holdsAnswer) {
        rig.pull(rate * 5 / 2);
        QVERIFY(!rig.find(AirReport::Kind::CueFailed, 0));
        slow.letAnswer();
        // A hang guard: the decoder reads a stream's first frames within a
        // few tenths of a second on two busy cores.
        QVERIFY(QTest::qWaitFor([&] { rig.settle(); return rig.mixer.isCueReady(); }, 30000));
    }
    rig.pull(rate * 6 - qint64(rig.left.size()));

    const Rig::Heard* failed = rig.find(AirReport::Kind::CueFailed, 0);
    QList<quint64> taken;
    for (const Rig::Heard& heard : std::as_const(rig.reports)) {
        if (heard.report.kind == AirReport::Kind::CueTaken)
            taken << heard.report.cueId;
    }
    const int silence = rig.longestSilenceMs();
    qInfo("cues taken %s; longest silence %d ms", qPrintable(QString::number(taken.value(0))), silence);
    if (plays) {
        QVERIFY2(!failed, qPrintable(failed ? failed->report.text : QString()));
        QCOMPARE(taken, (QList<quint64>{7, 8}));
    } else {
        QVERIFY(failed);
        QCOMPARE(failed->report.cueId, quint64(7));
        if (cue == QLatin1String("mute"))
            QCOMPARE(failed->report.text, QStringLiteral("The stream does not answer"));
        if (cue == QLatin1String("silent"))
            QCOMPARE(failed->report.text, QStringLiteral("The stream sends no audio"));
        QVERIFY(!failed->report.text.isEmpty());
        QCOMPARE(taken, QList<quint64>{8});
    }
    QVERIFY2(silence >= silenceFromMs && silence <= silenceToMs, qPrintable(QString::number(silence)));
}

// A stream cued behind a short jingle is connected when its own junction
// draws near, counted over the jingle's length, not only once the jingle
// plays: a slow but healthy server (it answers 2 s after the connection)
// has answered by then, though the jingle lasts only 1.2 s. While its
// junction is far off, it is not connected yet.
void AirMixerStreamsTest::aStreamBehindAShortCueIsConnectedAheadOfItsJunction()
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

void AirMixerStreamsTest::aStreamAfterAStreamIsConnectedAheadOfItsJunction_data()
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
    // Connected once the server closed the stream on air, with what that
    // one's decoder had read ahead (about 1.5 s) to spare: it answers 1.3 s
    // past the junction, as it would have had it been connected there.
    QTest::newRow("a stream its server ends, then one answering after 2.8 s") << 0 << 0 << 3000 << 2800 << false
                                                                               << 1600;
    QTest::newRow("three streams, each slow to answer") << 3000 << 0 << 0 << 1500 << true << 20;
    // Connected 2 s ahead, a stream answering after 2.5 s is heard once it
    // answers, as it would be connected at its junction.
    QTest::newRow("a 2 s limited stream, then one answering after 2.5 s") << 2000 << 0 << 0 << 2500 << false << 900;
    // A stream that never answers is passed over 3 s after its connection:
    // at once where it had 4 s before its junction; where the stream before
    // it ended without warning, once what that one's decoder had read ahead
    // (about 1.5 s) is over and 1.5 s more.
    QTest::newRow("a limited stream, then one that never answers") << 4000 << 0 << 0 << -1 << false << 20;
    QTest::newRow("a stream its server ends, then one that never answers") << 0 << 0 << 3000 << -1 << false << 2000;
}

// A stream cued after a stream row is connected ahead as soon as its
// junction can be foreseen: before the row's time limit, or once the row's
// server has closed the connection and the decoder has read all it sent.
// A slow but healthy server has answered by then and plays without a gap;
// one that never answers is passed over after a short wait. Each stream
// connected ahead waits for its junction without losing its connection or
// its audio.
void AirMixerStreamsTest::aStreamAfterAStreamIsConnectedAheadOfItsJunction()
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
    MuteStreamServer mute;
    QVERIFY(mute.listen());
    LiveStreamServer slow;
    LiveStreamServer::Options slowOptions;
    slowOptions.answerAfterMs = 1500;
    QVERIFY(slow.start(second, slowOptions));
    LiveStreamServer cued;
    LiveStreamServer::Options cuedOptions;
    cuedOptions.answerAfterMs = std::max(answerAfterMs, 0);
    QVERIFY(cued.start(second, cuedOptions));
    const QUrl cuedUrl = answerAfterMs >= 0 ? cued.url() : mute.url();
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
        // The first stream played to its limit: the one after it did not
        // cut in early (nor late, where it had answered by then).
        const auto firstSound = std::find_if(rig.left.begin(), rig.left.end(), [](float s) { return std::abs(s) > 0.01; });
        const Rig::Heard* second = nullptr;
        for (const Rig::Heard& heard : std::as_const(rig.reports)) {
            if (heard.report.kind == AirReport::Kind::CueTaken && heard.report.cueId == 7)
                second = &heard;
        }
        QVERIFY(second);
        const qint64 playedMs = (second->atFrame - (firstSound - rig.left.begin())) * 1000 / rate;
        const qint64 latestMs = answerAfterMs < limitMs ? limitMs + 50 : answerAfterMs + 500;
        QVERIFY2(playedMs >= limitMs - 50 && playedMs <= latestMs, qPrintable(QString::number(playedMs)));
    }
}

// A stream on air whose server stops sending gives no warning of its end:
// the stream cued after it is first connected at the junction, and has as
// long to answer as a file cue has to get ready (a server answering after
// 2 s plays; it is not passed over).
void AirMixerStreamsTest::aStreamFirstConnectedAtItsJunctionHasTimeToAnswer()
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

void AirMixerStreamsTest::aStreamWithoutAudioFailsWithItsReason_data()
{
    // How the server fails: it sends 3 s of audio and then none, keeping
    // the connection; it answers and never sends; it never answers.
    QTest::addColumn<QString>("server");
    // Whether a file is cued after the stream.
    QTest::addColumn<bool>("cued");
    QTest::addColumn<QString>("reason");
    const QString stopped = QStringLiteral("The stream stopped sending");
    const QString silent = QStringLiteral("The stream sends no audio");
    const QString mute = QStringLiteral("The stream does not answer");
    QTest::newRow("stops sending, nothing cued") << "stops" << false << stopped;
    QTest::newRow("stops sending, a file cued") << "stops" << true << stopped;
    QTest::newRow("answers and never sends, nothing cued") << "silent" << false << silent;
    QTest::newRow("answers and never sends, a file cued") << "silent" << true << silent;
    QTest::newRow("never answers, a file cued") << "mute" << true << mute;
}

// A stream that gives no audio for 5 s has failed, whether it stopped
// sending midway or never sent any: the lane reports why (going on into
// its cue, if it has one) 5 s after its last sound, or 5 s after it began
// to play. Everything the server sent before it stopped is heard, but what
// FFmpeg's MP3 reader holds while it waits to complete a read of 1 KiB,
// with the frame that began before it: 64 ms and a frame of 26 ms at most
// at 128 kbit/s. It would come out only once more arrived.
void AirMixerStreamsTest::aStreamWithoutAudioFailsWithItsReason()
{
    QFETCH(QString, server);
    QFETCH(bool, cued);
    QFETCH(QString, reason);
    const QString live = AudioFixtures::tone(m_folder + QStringLiteral("/failing-stream.mp3"), 440, 20.0, 0.5);
    const QString after = AudioFixtures::tone(m_folder + QStringLiteral("/after-failing.wav"), 880, 0.5, 0.5);
    QVERIFY(!live.isEmpty() && !after.isEmpty());
    LiveStreamServer stream;
    LiveStreamServer::Options options;
    // What it sends is counted in audio, not in time on the clock: the mix
    // plays it all and fails at the same point on any machine.
    if (server == QLatin1String("stops"))
        options.sendsOnlyMs = 3000;
    QVERIFY(stream.start(live, options));
    MuteStreamServer mute;
    QVERIFY(mute.listen());
    if (server == QLatin1String("silent"))
        stream.setSending(false);
    const QUrl url = server == QLatin1String("mute") ? mute.url() : stream.url();
    Rig rig;
    rig.mixer.load(0, url, 1, 2);
    if (cued)
        rig.mixer.setCues(0, 1, {{cueOf(7, urlOf(after)), 3, 4}});
    rig.mixer.play(0);
    // The failure comes 5 s after the last sound: within 12 s of audio.
    QVERIFY(rig.pullUntil(AirReport::Kind::Failed, 0, rate, 12 * rate));

    const Rig::Heard* failed = rig.find(AirReport::Kind::Failed, 0);
    QVERIFY(failed);
    QCOMPARE(failed->report.text, reason);
    QCOMPARE(failed->report.flag, cued);
    QVERIFY(!rig.find(AirReport::Kind::Ended, 0) || cued);
    // The failure is reported with the block it came in, which may also
    // hold the start of the cue.
    const qint64 failedAt = failed->atFrame - blockFrames;
    const auto loud = [](float s) { return std::abs(s) > 0.01; };
    const auto lastSound = std::find_if(rig.left.rbegin() + qsizetype(rig.left.size()) - failedAt, rig.left.rend(), loud);
    const qint64 silentFrom = server == QLatin1String("stops") ? rig.left.rend() - lastSound : 0;
    const qint64 silentMs = (failedAt - silentFrom) * 1000 / rate;
    qInfo("failed %lld ms after the last sound", silentMs);
    QVERIFY2(std::abs(silentMs - 5000) <= 50, qPrintable(QString::number(silentMs)));
    if (cued) {
        const Rig::Heard* taken = rig.find(AirReport::Kind::CueTaken, 0);
        QVERIFY(taken);
        QCOMPARE(taken->atFrame, failed->atFrame);
        QVERIFY(rig.peak(taken->atFrame + rate / 10, rate / 5) > 0.2);
    }
    if (server == QLatin1String("stops")) {
        // The sound heard of the stream against what the MP3 its server sent
        // decodes to (1 KiB and a frame are 90 ms at 128 kbit/s).
        const qint64 sent = stream.audioBytesSent();
        const qint64 sentMs = decodableMs(stream, sent, m_folder + QStringLiteral("/as-sent.mp3"));
        const qint64 firstSound = std::find_if(rig.left.begin(), rig.left.end(), loud) - rig.left.begin();
        const qint64 heardMs = (silentFrom - firstSound) * 1000 / rate;
        qInfo("sent %lld bytes, %lld ms of audio; heard %lld ms", sent, sentMs, heardMs);
        QVERIFY(sentMs > 0);
        QVERIFY2(heardMs >= sentMs - 90 && heardMs <= sentMs,
                 qPrintable(QStringLiteral("sent %1 ms, heard %2").arg(sentMs).arg(heardMs)));
    }
}

void AirMixerStreamsTest::aSlowStreamOnAirStillPlays_data()
{
    // The server answers this far into the mix (ms; 0: at once), or, from
    // 2 s in, stops sending for this long and then sends again.
    QTest::addColumn<int>("answerAtMs");
    QTest::addColumn<int>("pauseMs");
    QTest::newRow("answers 4.5 s in") << 4500 << 0;
    QTest::newRow("sends nothing for 4 s midway") << 0 << 4000;
}

// A stream that is slow but gives audio within 5 s is no failure: it plays
// once it answers, and after a pause in its audio it plays on. The server
// sends at its pace with no burst. The test lets it answer, or send again,
// at a set point of the mix, and holds the mix until the decoder has read
// the audio sent (a few frames to know the stream, and the tenth of a
// second a stream's lane waits for): the audio comes within the limit on
// any machine, however long the decoder takes to read it.
void AirMixerStreamsTest::aSlowStreamOnAirStillPlays()
{
    QFETCH(int, answerAtMs);
    QFETCH(int, pauseMs);
    const QString live = AudioFixtures::tone(m_folder + QStringLiteral("/slow-on-air.mp3"), 440, 20.0, 0.5);
    QVERIFY(!live.isEmpty());
    LiveStreamServer stream;
    LiveStreamServer::Options options;
    options.holdsAnswer = answerAtMs > 0;
    options.burstMs = 0;
    QVERIFY(stream.start(live, options));
    Rig rig;
    rig.mixer.load(0, stream.url(), 1, 2);
    rig.mixer.play(0);
    if (answerAtMs > 0) {
        rig.pull(qint64(answerAtMs) * rate / 1000);
        QVERIFY(!rig.find(AirReport::Kind::Failed, 0));
        stream.letAnswer();
        QVERIFY(rig.waitForLaneAudio(0, rate / 10));
    }
    if (pauseMs > 0) {
        rig.pull(2 * rate);
        stream.setSending(false);
        rig.pull(qint64(pauseMs) * rate / 1000);
        QVERIFY(!rig.find(AirReport::Kind::Failed, 0));
        // Sending again within the limit: the mix waits for the audio sent.
        stream.setSending(true);
        QVERIFY(rig.waitForLaneAudio(0, rate / 10));
    }
    rig.pull(6 * rate);

    const Rig::Heard* failed = rig.find(AirReport::Kind::Failed, 0);
    QVERIFY2(!failed, qPrintable(failed ? failed->report.text : QString()));
    QVERIFY(!rig.find(AirReport::Kind::Ended, 0));
    // Heard to the end of the mix.
    QVERIFY(rig.peak(qint64(rig.left.size()) - rate / 2, rate / 2) > 0.2);
    QCOMPARE(stream.connectionCount(), 1);
}

void AirMixerStreamsTest::aCuedStreamGoneBeforeItsJunctionIsPassedOver_data()
{
    // How long the cued stream's server sends before it closes the
    // connection (its burst, in ms).
    QTest::addColumn<int>("sentMs");
    QTest::newRow("half a second of audio, then the end") << 500;
    QTest::newRow("the end at once") << 0;
}

// A stream cued behind a row of 4 s answers, sends a little and closes the
// connection long before its junction: it is reported as a bad row at once
// (so the window can cue the rows after it in its place), never taken, and
// the row after it plays at the junction without a gap.
void AirMixerStreamsTest::aCuedStreamGoneBeforeItsJunctionIsPassedOver()
{
    QFETCH(int, sentMs);
    const QString a = AudioFixtures::tone(m_folder + QStringLiteral("/before-gone.wav"), 440, 4.0, 0.5);
    const QString live = AudioFixtures::tone(m_folder + QStringLiteral("/gone-stream.mp3"), 660, 20.0, 0.5);
    const QString c = AudioFixtures::tone(m_folder + QStringLiteral("/after-gone.wav"), 880, 0.5, 0.5);
    QVERIFY(!a.isEmpty() && !live.isEmpty() && !c.isEmpty());
    LiveStreamServer gone;
    LiveStreamServer::Options options;
    options.burstMs = sentMs;
    options.hangUpAfterMs = 1;
    QVERIFY(gone.start(live, options));
    Rig rig;
    rig.mixer.load(0, urlOf(a), 1, 2);
    DeckCue cue = cueOf(7, gone.url(), true);
    cue.limitMs = 2000;
    rig.mixer.setCues(0, 1, {{cue, 3, 4}, {cueOf(8, urlOf(c)), 5, 6}});
    QVERIFY(rig.waitFor(AirReport::Kind::Opened, 0));
    rig.mixer.play(0);
    rig.pull(rate * 5);

    const Rig::Heard* failed = rig.find(AirReport::Kind::CueFailed, 0);
    QVERIFY(failed);
    QCOMPARE(failed->report.cueId, quint64(7));
    // A stream that closes before its first audio cannot even be opened.
    if (sentMs > 0)
        QCOMPARE(failed->report.text, QStringLiteral("The stream ended before it was due"));
    QVERIFY2(failed->atFrame < 2 * rate, qPrintable(QString::number(failed->atFrame)));
    QList<quint64> taken;
    for (const Rig::Heard& heard : std::as_const(rig.reports)) {
        if (heard.report.kind == AirReport::Kind::CueTaken)
            taken << heard.report.cueId;
    }
    QCOMPARE(taken, QList<quint64>{8});
    QCOMPARE(gone.connectionCount(), 1);
    QVERIFY2(rig.longestSilenceMs() <= 20, qPrintable(QString::number(rig.longestSilenceMs())));
}

OV_TEST_MAIN(AirMixerStreamsTest)
#include "tst_airmixerstreams.moc"
