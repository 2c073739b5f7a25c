#include "AirWitness.h"
#include "AudioBufferFunctions.h"
#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "EnginePlayout.h"
#include "HeardAudio.h"
#include "MusicLibrary.h"
#include "PlaylistModel.h"
#include "SoundServer.h"
#include "TestMain.h"
#include "TrackParams.h"

#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {

// Hang guards, ten times what the waits below take on two cores busy with other
// work: a row is under way, or its voiceover starts, within three seconds, and
// the rows with their failures play out within six.
constexpr int underWayGuardMs = 30000;
constexpr int playedOutGuardMs = 60000;

// How a fade-out sounds on the monitor: from the first 10 ms window below
// the steady level to the first silent one, and the level of the last
// window before the silence, in dB below the steady level.
struct HeardFade
{
    qint64 lengthMs = -1;
    double endDb = 0.0;
};

HeardFade heardFade(const QList<double>& peaks)
{
    HeardFade fade;
    const double steady = peaks.isEmpty() ? 0.0 : *std::max_element(peaks.begin(), peaks.end());
    const auto loud = std::find_if(peaks.begin(), peaks.end(), [&](double p) { return p >= 0.97 * steady; });
    const auto start = std::find_if(loud, peaks.end(), [&](double p) { return p < 0.97 * steady; });
    const auto silent = std::find_if(start, peaks.end(), [](double p) { return p < 0.001; });
    if (steady <= 0.0 || start == peaks.end() || silent == peaks.end() || silent == start)
        return fade;
    fade.lengthMs = (silent - start) * 10;
    fade.endDb = 20.0 * std::log10(std::max(*(silent - 1), 1e-6) / steady);
    return fade;
}

// Crossfading, with files of a second or more mixed 800 ms before their end.
void useShortMixes()
{
    QSettings settings;
    settings.setValue(QStringLiteral("playback/crossfadeEnabled"), true);
    settings.setValue(QStringLiteral("playback/fadeInMs"), 200);
    settings.setValue(QStringLiteral("playback/fadeOutMs"), 800);
    settings.setValue(QStringLiteral("playback/mixPointMs"), 800);
    settings.setValue(QStringLiteral("playback/minCrossfadeMs"), 1000);
}

// The sounding part of a recording: from the first to the last window above
// 0.1, and how many windows inside it fell silent.
struct Sounding
{
    QList<double>::const_iterator first;
    QList<double>::const_iterator last;  // one past the last sounding window
    int silentWindows = 0;
};

Sounding soundingPart(const QList<double>& peaks)
{
    Sounding part;
    part.first = std::find_if(peaks.begin(), peaks.end(), [](double p) { return p > 0.1; });
    part.last = std::find_if(peaks.rbegin(), peaks.rend(), [](double p) { return p > 0.1; }).base();
    if (part.first < part.last)
        part.silentWindows = int(std::count_if(part.first, part.last, [](double p) { return p < 0.02; }));
    return part;
}

// The silent stretches between the first and the last sounding window, in
// ms, in the order heard: the junctions where one track did not follow the
// other at once.
QList<int> silentGapsMs(const Sounding& sounding)
{
    QList<int> gaps;
    int run = 0;
    for (auto at = sounding.first; at < sounding.last; ++at) {
        if (*at < 0.02) {
            ++run;
        } else if (run > 0) {
            gaps << run * 10;
            run = 0;
        }
    }
    return gaps;
}

}  // namespace

// The engine on the real decks, playing through the null output.
class EnginePlaybackTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void twoFilesMixBackToBack();
    void badRowInTheMiddleIsSkipped();
    void fadeOutIsHeardInFull_data();
    void fadeOutIsHeardInFull();
    void mixingIntoBadRowsKeepsTheOutgoingTrack();
    void fileBackOnItsDeckAnnouncesItsDuration();
    void voiceoverOverTheMusic();
    void nextTrackFollowsAtOnce_data();
    void nextTrackFollowsAtOnce();

private:
    QList<Track> badRows();
    QList<double> playToTheEnd(Playout& playout, int recordingLatencyMs = 20);

    QString m_folder;
    QString m_first;
    QString m_second;
};

void EnginePlaybackTest::initTestCase()
{
    QVERIFY2(SoundServer::isAvailable(), "the test sound server is not running");
    QVERIFY(!SoundServer::nullOutput().isNull());
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("playback"));
    m_first = AudioFixtures::tone(m_folder + QStringLiteral("/first.mp3"), 440, 3.0, 0.5);
    m_second = AudioFixtures::tone(m_folder + QStringLiteral("/second.ogg"), 660, 2.0, 0.3);
    QVERIFY(!m_first.isEmpty() && !m_second.isEmpty());
}

void EnginePlaybackTest::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("audio/defaultVolume"), 100);
}

// A corrupt file, then a missing one.
QList<Track> EnginePlaybackTest::badRows()
{
    return {fileTrack(AudioFixtures::corrupt(m_folder + QStringLiteral("/broken.mp3")), QStringLiteral("broken")),
            fileTrack(m_folder + QStringLiteral("/gone.wav"), QStringLiteral("gone"))};
}

// Plays the attached list from its first row until the engine stops, and
// returns what the null output played meanwhile.
QList<double> EnginePlaybackTest::playToTheEnd(Playout& playout, int recordingLatencyMs)
{
    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), recordingLatencyMs);
    if (!recorder.start())
        return {};
    QTest::qWait(300);
    playout.engine.playRow(0);
    // The lists play for 5 s at most: a hang guard ten times that.
    if (!QTest::qWaitFor([&] { return playout.log.contains(QStringLiteral("Stop")); }, 50000))
        qWarning("the engine did not stop");
    QTest::qWait(300);
    return HeardAudio::windowPeaks(recorder.stop());
}

void EnginePlaybackTest::twoFilesMixBackToBack()
{
    useShortMixes();

    Playout playout({fileTrack(m_first, QStringLiteral("first")), fileTrack(m_second, QStringLiteral("second"))});
    const AudioEngine& engine = playout.engine;

    double meterPeak = 0.0;
    connect(&engine, &AudioEngine::levels, this,
            [&](double left, double right) { meterPeak = std::max({meterPeak, left, right}); });
    // The internal mix carries the current track at its own level.
    QMap<int, double> mixPeakByRow;
    connect(&engine, &AudioEngine::audioBufferReady, this, [&](const QAudioBuffer& buffer) {
        const PeakLevels peaks = audioPeakLevels(buffer);
        double& peak = mixPeakByRow[engine.currentRow()];
        peak = std::max({peak, peaks.left, peaks.right});
    });

    const AirWitness witness;
    const QList<double> heard = playToTheEnd(playout);
    QVERIFY(playout.log.contains(QStringLiteral("Stop")));

    // The second row was mixed into before the first ended: no end of track
    // for the first, one for the second, then the end of the list.
    QCOMPARE(playout.log.filter(QStringLiteral("End of track")),
             QStringList{QStringLiteral("End of track: second")});
    QCOMPARE(playout.model.currentRow(), 1);
    QVERIFY(meterPeak > 0.2);
    QVERIFY2(std::abs(mixPeakByRow.value(0) - AudioFixtures::peakLevel(m_first)) < 0.03,
             qPrintable(QString::number(mixPeakByRow.value(0))));
    QVERIFY2(std::abs(mixPeakByRow.value(1) - AudioFixtures::peakLevel(m_second)) < 0.03,
             qPrintable(QString::number(mixPeakByRow.value(1))));

    SKIP_IF_THE_MACHINE_EMPTIED_THE_STREAM(witness);
    // On air: one unbroken stretch of sound, shorter than the two files
    // end to end because they overlap.
    const Sounding sounding = soundingPart(heard);
    QVERIFY(sounding.first < sounding.last);
    QCOMPARE(sounding.silentWindows, 0);
    const qint64 lengthMs = (sounding.last - sounding.first) * 10;
    QVERIFY2(lengthMs > 3500 && lengthMs < 4800, qPrintable(QString::number(lengthMs)));
}

void EnginePlaybackTest::badRowInTheMiddleIsSkipped()
{
    Playout playout(QList<Track>{fileTrack(m_second, QStringLiteral("second"))} + badRows()
                    + QList<Track>{fileTrack(m_second, QStringLiteral("again"))});
    const QStringList& log = playout.log;
    playout.engine.playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("End of track: again")), playedOutGuardMs);
    QCOMPARE(log.filter(QStringLiteral("Playback error")).size(), 2);
    QVERIFY(log.contains(QStringLiteral("Playback error: File not found: ") + m_folder + QStringLiteral("/gone.wav")));
}

void EnginePlaybackTest::fadeOutIsHeardInFull_data()
{
    QTest::addColumn<int>("fadeOutMs");
    QTest::newRow("500 ms") << 500;
    QTest::newRow("800 ms") << 800;
    QTest::newRow("2500 ms") << 2500;
}

// A crossfade from a steady tone into silence: what is heard of the
// outgoing track is its whole fade, ending at silence, not a fade cut short
// by the audio still queued in the output when the fade's last step is set.
void EnginePlaybackTest::fadeOutIsHeardInFull()
{
    QFETCH(int, fadeOutMs);
    const QString steady = AudioFixtures::tone(m_folder + QStringLiteral("/steady.wav"), 440, 6.0, 0.5);
    const QString quiet = AudioFixtures::silence(m_folder + QStringLiteral("/quiet.wav"), 8.0);
    QVERIFY(!steady.isEmpty() && !quiet.isEmpty());
    QSettings settings;
    settings.setValue(QStringLiteral("playback/crossfadeEnabled"), true);
    settings.setValue(QStringLiteral("playback/fadeInMs"), 80);
    settings.setValue(QStringLiteral("playback/fadeOutMs"), fadeOutMs);

    Playout playout({fileTrack(steady, QStringLiteral("steady")), fileTrack(quiet, QStringLiteral("quiet"))});
    AudioEngine& engine = playout.engine;

    SoundServer::MonitorRecorder recorder;
    QVERIFY(recorder.start());
    QTest::qWait(200);
    const AirWitness witness;
    engine.playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() >= 1200, 15000);
    engine.playRow(1);
    // Heard out once the monitor has been silent for a while after the
    // fade; a hang guard well beyond the fade and the output's latency.
    QTRY_VERIFY_WITH_TIMEOUT(HeardAudio::silenceAtEndMs(recorder.heardSoFar(), 0.001) >= 300,
                             10000 + 10 * fadeOutMs);
    const QByteArray heard = recorder.stop();
    SKIP_IF_THE_MACHINE_EMPTIED_THE_STREAM(witness);
    const HeardFade fade = heardFade(HeardAudio::windowPeaks(heard));
    qInfo("fade-out of %d ms heard for %lld ms, ending at %.1f dB", fadeOutMs, fade.lengthMs, fade.endDb);
    // A fade not found, or cut, may be a hole in what was heard: where the
    // silences are, and whose they are.
    const QString heardText = QStringLiteral("silences %1; %2")
                                  .arg(HeardAudio::silencesText(heard), witness.recordingVerdict(recorder.lostMs()));

    // The ramp runs fadeOutMs / 40 steps of 40 ms; the first is heard one
    // step in. A loaded machine may only make it longer.
    QVERIFY2(fade.lengthMs >= fadeOutMs - 150,
             qPrintable(QStringLiteral("heard for %1 ms; %2").arg(fade.lengthMs).arg(heardText)));
    QVERIFY2(fade.lengthMs <= fadeOutMs * 3 / 2 + 250,
             qPrintable(QStringLiteral("heard for %1 ms; %2").arg(fade.lengthMs).arg(heardText)));
    // The last level before silence is the ramp's last step (1/N of full
    // level), or the one before it when a 10 ms window straddles the two or
    // a late tick shortens the last: 3.5 steps leave room for both. A fade
    // cut short by the queued audio ends five steps or more up.
    const int steps = fadeOutMs / 40;
    const double latestEndDb = 20.0 * std::log10(3.5 / steps);
    QVERIFY2(fade.endDb <= latestEndDb,
             qPrintable(QStringLiteral("%1 dB, at most %2 dB; %3").arg(fade.endDb).arg(latestEndDb).arg(heardText)));
}

// With crossfading on, the mix into a corrupt row and then a missing one
// moves on to the next playable row while the outgoing track plays on and
// fades as planned: no hard cut, no gap.
void EnginePlaybackTest::mixingIntoBadRowsKeepsTheOutgoingTrack()
{
    useShortMixes();

    Playout playout(QList<Track>{fileTrack(m_first, QStringLiteral("first"))} + badRows()
                    + QList<Track>{fileTrack(m_second, QStringLiteral("second"))});
    const QStringList& log = playout.log;
    const AirWitness witness;
    const QList<double> heard = playToTheEnd(playout);
    QVERIFY(log.contains(QStringLiteral("Stop")));

    QCOMPARE(log.filter(QStringLiteral("Playback error")).size(), 2);
    QCOMPARE(log.filter(QStringLiteral("End of track")), QStringList{QStringLiteral("End of track: second")});
    SKIP_IF_THE_MACHINE_EMPTIED_THE_STREAM(witness);
    const Sounding sounding = soundingPart(heard);
    QVERIFY(sounding.first < sounding.last);
    QCOMPARE(sounding.silentWindows, 0);
    // A fade loses a few percent per 10 ms; a cut loses everything at once.
    for (auto at = sounding.first + 1; at < sounding.last; ++at) {
        QVERIFY2(*at >= *(at - 1) * 0.5, qPrintable(QStringLiteral("drop at %1 ms; %2")
                                                         .arg((at - sounding.first) * 10)
                                                         .arg(witness.verdict())));
    }
}

// A jingle between two songs under crossfading comes back to the deck that
// already holds its file: the engine still announces the jingle's length.
void EnginePlaybackTest::fileBackOnItsDeckAnnouncesItsDuration()
{
    QSettings settings;
    settings.setValue(QStringLiteral("playback/crossfadeEnabled"), true);
    settings.setValue(QStringLiteral("playback/fadeInMs"), 80);
    settings.setValue(QStringLiteral("playback/fadeOutMs"), 200);
    const QString jingle = AudioFixtures::tone(m_folder + QStringLiteral("/jingle.wav"), 880, 1.0, 0.3);
    const QString song = AudioFixtures::tone(m_folder + QStringLiteral("/song.wav"), 330, 4.0, 0.3);
    QVERIFY(!jingle.isEmpty() && !song.isEmpty());

    Playout playout({fileTrack(jingle, QStringLiteral("jingle")), fileTrack(song, QStringLiteral("song")),
                     fileTrack(jingle, QStringLiteral("jingle again"))});
    AudioEngine& engine = playout.engine;
    QList<qint64> durations;
    connect(&engine, &AudioEngine::durationChanged, this, [&](qlonglong ms) { durations << ms; });
    auto near = [](qint64 ms, qint64 expected) { return std::abs(ms - expected) <= 50; };

    engine.playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(!durations.isEmpty() && near(durations.last(), 1000), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() > 200, underWayGuardMs);
    engine.playRow(1);
    QTRY_VERIFY_WITH_TIMEOUT(near(durations.last(), 4000), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() > 500, 10000);
    engine.playRow(2);
    QTRY_VERIFY_WITH_TIMEOUT(near(durations.last(), 1000), 5000);
    QVERIFY(near(engine.duration(), 1000));
    engine.stop();
}

// A voiceover that ends at its mark, over a silent track, at twice its own
// level: it starts as soon as its length is known, on the decks' output, at
// its level whatever the master volume and ducking.
void EnginePlaybackTest::voiceoverOverTheMusic()
{
    const QString quiet = AudioFixtures::silence(m_folder + QStringLiteral("/bed.wav"), 5.0);
    const QString insert = AudioFixtures::tone(m_folder + QStringLiteral("/insert.wav"), 880, 1.0, 0.3);
    QVERIFY(!quiet.isEmpty() && !insert.isEmpty());
    TrackParams params;
    params.voiceover.ins = 3000;
    params.voiceover.source = insert;
    params.voiceover.position = VoiceoverParams::EndAtMark;
    params.voiceover.level = 2.0;
    TrackParams::save(quiet, params);

    Playout playout({fileTrack(quiet, QStringLiteral("bed"))});
    AudioEngine& engine = playout.engine;
    engine.setVolume(50);
    engine.setDucked(true);
    qint64 startedAt = -1;
    connect(&engine, &AudioEngine::logMessage, this, [&](const QString& line) {
        if (line.startsWith(QLatin1String("Voiceover: ")))
            startedAt = engine.position();
    });

    SoundServer::MonitorRecorder recorder;
    QVERIFY(recorder.start());
    QTest::qWait(200);
    engine.playRow(0);
    QVERIFY(playout.log.contains(QStringLiteral("Voiceover armed: insert.wav")));
    QTRY_VERIFY_WITH_TIMEOUT(startedAt >= 0, underWayGuardMs);
    // Not before its length ahead of the mark, and well before the mark: the
    // window starts it as it hears the position, which a busy machine tells
    // it late. The exact start is the scripted engine's test's
    // (tst_enginevoiceover).
    QVERIFY2(startedAt >= 2000 && startedAt < 3000, qPrintable(QString::number(startedAt)));
    QTRY_VERIFY_WITH_TIMEOUT(!engine.voiceoverPlaying(), 10000);  // it lasts 1 s: a hang guard
    QTest::qWait(300);
    engine.stop();
    const QList<double> heard = HeardAudio::windowPeaks(recorder.stop());

    const Sounding sounding = soundingPart(heard);
    QVERIFY(sounding.first < sounding.last);
    const double peak = *std::max_element(sounding.first, sounding.last);
    QVERIFY2(std::abs(peak - 0.6) < 0.05, qPrintable(QString::number(peak)));
    const qint64 lengthMs = (sounding.last - sounding.first) * 10;
    QVERIFY2(lengthMs > 850 && lengthMs < 1300, qPrintable(QString::number(lengthMs)));
}

void EnginePlaybackTest::nextTrackFollowsAtOnce_data()
{
    QTest::addColumn<bool>("missingBetween");
    QTest::newRow("back to back") << false;
    QTest::newRow("missing file between") << true;
}

// Without crossfading each track follows the end of the one before as soon
// as that has been heard: no dead air at the junctions, a missing file in
// between skipped without adding any, and no track's end cut short.
void EnginePlaybackTest::nextTrackFollowsAtOnce()
{
    QFETCH(bool, missingBetween);
    const double seconds = 1.5;
    QList<Track> rows;
    for (const int hz : {440, 550, 660}) {
        const QString path = AudioFixtures::tone(m_folder + QStringLiteral("/tone%1.mp3").arg(hz), hz, seconds, 0.5);
        QVERIFY(!path.isEmpty());
        if (missingBetween && !rows.isEmpty())
            rows << fileTrack(m_folder + QStringLiteral("/gone%1.mp3").arg(hz), QStringLiteral("gone"));
        rows << fileTrack(path, QString::number(hz));
    }

    // Recorded as an ordinary listener would: a recording that asks for a
    // low latency holds the output's latency down, and the output then
    // takes any new stream at once, hiding dead air a station would air.
    Playout playout(rows);
    const AirWitness witness;
    const QList<double> heard = playToTheEnd(playout, 0);
    QVERIFY(playout.log.contains(QStringLiteral("Stop")));
    QCOMPARE(playout.log.filter(QStringLiteral("End of track")).size(), 3);
    QCOMPARE(playout.log.filter(QStringLiteral("Playback error")).size(), missingBetween ? 2 : 0);
    SKIP_IF_THE_MACHINE_EMPTIED_THE_STREAM(witness);

    const Sounding sounding = soundingPart(heard);
    QVERIFY(sounding.first < sounding.last);
    const QList<int> gaps = silentGapsMs(sounding);
    const qint64 lengthMs = (sounding.last - sounding.first) * 10;
    qInfo("heard for %lld ms, silent gaps (ms): %s", lengthMs, qPrintable(HeardAudio::joinedMs(gaps)));
    // One silent stretch at most per junction, none inside a track, and
    // each a few windows long: dead air lasts a second or more.
    QVERIFY2(gaps.size() <= 2, qPrintable(HeardAudio::joinedMs(gaps)));
    for (int gap : gaps)
        QVERIFY2(gap <= 150, qPrintable(HeardAudio::joinedMs(gaps)));
    // Every track heard to its end: the three files' length, give or take
    // the junctions.
    QVERIFY2(lengthMs >= 3 * seconds * 1000 - 100 && lengthMs <= 3 * seconds * 1000 + 300,
             qPrintable(QString::number(lengthMs)));
}

OV_TEST_MAIN(EnginePlaybackTest)
#include "tst_engineplayback.moc"
