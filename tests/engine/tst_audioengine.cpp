#include "AudioEngine.h"
#include "AutoMixRule.h"
#include "FadeRamp.h"
#include "MusicLibrary.h"
#include "PlaylistModel.h"
#include "ScriptedStation.h"
#include "SqlStatementCounter.h"
#include "TestMain.h"
#include "TrackParams.h"

#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>

#include <memory>

class AudioEngineTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void playRowAnnouncesOnceTheDeckPlays();
    void rowThatNeverPlaysIsNeverAnnounced();
    void playRowIgnoresRowsOutsideTheList_data();
    void playRowIgnoresRowsOutsideTheList();
    void commandRows();
    void next_data();
    void next();
    void shuffleNeverEndsTheList();
    void previousAndPlay();

    void fadeTicks_data();
    void fadeTicks();
    void crossfadeOnManualStart();
    void endOfTrackFromTheOutgoingDeck();
    void fadeOutAndStop_data();
    void fadeOutAndStop();
    void fadeOutAndStopDuringACrossfade();
    void playDuringAFadeOutCallsItOff();
    void volumeFollowsTheGainLaw();
    void streamTimeLimit();
    void levelsAndTheInternalMix();
    void metersFallToSilenceWhenNothingIsHeard_data();
    void metersFallToSilenceWhenNothingIsHeard();
    void withoutOutputDevice();

    void autoMixConditions_data();
    void autoMixConditions();
    void autoMixPrecedence();
    void trackParamsAreReadOnceAndWhenSaved();
    void autoMixWithoutFadeOutOnMix();
    void autoMixWithoutACurrentRowUsesTheDefaults();
    void levelTriggerWindow_data();
    void levelTriggerWindow();
    void levelTrigger_data();
    void levelTrigger();

    void unplayableRowsAreSkipped_data();
    void unplayableRowsAreSkipped();
    void rowFailingMidPlayIsSkippedOnce();
    void aRowThatFailsOnceHeardEndsLikeATrack_data();
    void aRowThatFailsOnceHeardEndsLikeATrack();
    void failuresStayPutWithoutAutoPlay();
    void aPlaylistOfBadRowsStops();
    void shuffleStopsOnlyWhenNoRowCanPlay();
    void badRowAtACrossfadeKeepsTheOutgoingTrack_data();
    void badRowAtACrossfadeKeepsTheOutgoingTrack();

    void currentRowFollowsEdits_data();
    void currentRowFollowsEdits();
    void currentRowFollowsShuffle();

    // Cues: the next row prepared on a deck that goes on into it by itself.
    void cueFollowsTheRules_data();
    void cueFollowsTheRules();
    void cueFollowsEdits();
    void theChainFollowsTheRules_data();
    void theChainFollowsTheRules();
    void aChainIsTakenRowAfterRow();
    void aShuffledChainIsKeptThroughEdits();
    void takenCueStartsTheRowAsTheEndWould();
    void takenCuePassesOverBadRows();
    void cueThatCannotBeOpenedIsReplaced();
    void mixCueStartsTheRowOnThePartner();
    void cueOfAnEarlierRowIsIgnored();

    // The track on air when its playlist changes under it.
    void activationKeepsTheTrackOnAir_data();
    void activationKeepsTheTrackOnAir();
    void aCueTakenAsAnotherPlaylistIsMadeActivePlaysOn();
    void aCueTakenBeforeStopReachedTheDeckIsTheRowStopped();
    void aMixTakenBeforeAFadeOutReachedTheDeckFadesOutToo();
    void aRowWhoseCueFailedIsPassedOverAtTheEnd();
    void editsAfterActivationKeepWhereThePlaylistGoesOn_data();
    void editsAfterActivationKeepWhereThePlaylistGoesOn();
    void playAfterTheStoppedRowWentPlaysWhatTookItsPlace_data();
    void playAfterTheStoppedRowWentPlaysWhatTookItsPlace();

private:
    QString m_folder;
};

void AudioEngineTest::initTestCase()
{
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("engine"));
}

void AudioEngineTest::init()
{
    QSettings().clear();
}

// ------------------------------------------------------------------ playRow

// The row is made current at once and announced (play history, now-playing
// title) once its deck plays it.
void AudioEngineTest::playRowAnnouncesOnceTheDeckPlays()
{
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("b")});
    station.engine->playRow(1);
    QCOMPARE(station.journal,
             (QStringList{QStringLiteral("currentRowChanged 1"), QStringLiteral("log b"),
                          QStringLiteral("deck0 source b.mp3"), QStringLiteral("deck0 play"),
                          QStringLiteral("nowPlaying b")}));
    QCOMPARE(station.model.currentRow(), 1);
    QVERIFY(station.engine->isPlaying());

    // Starting another row without crossfading stops the deck and reuses it.
    station.journal.clear();
    station.engine->playRow(0);
    QCOMPARE(station.journal,
             (QStringList{QStringLiteral("currentRowChanged 0"), QStringLiteral("log a"), QStringLiteral("deck0 stop"),
                          QStringLiteral("deck0 source a.mp3"), QStringLiteral("deck0 play"),
                          QStringLiteral("nowPlaying a")}));
    QVERIFY(station.model.playedRows().contains(1));

    // A deck that has to open its file first announces when it has.
    station.decks[0]->loadsByItself = false;
    station.journal.clear();
    station.engine->playRow(1);
    QVERIFY(!station.journal.contains(QStringLiteral("nowPlaying b")));
    station.decks[0]->reportStatus(QMediaPlayer::LoadedMedia);
    QCOMPARE(station.journal.last(), QStringLiteral("nowPlaying b"));
    QCOMPARE(station.journal.count(QStringLiteral("nowPlaying b")), 1);
}

// A file that is there but cannot be decoded goes the way of a missing one:
// no announcement, so no play history, play count or now-playing title.
void AudioEngineTest::rowThatNeverPlaysIsNeverAnnounced()
{
    Station station(m_folder);
    station.addRows({QStringLiteral("broken"), QStringLiteral("b")});
    station.decks[0]->loadsByItself = false;
    station.engine->playRow(0);
    station.decks[0]->fail(QStringLiteral("Invalid data found when processing input"));
    QTRY_COMPARE(station.row(), 1);
    QVERIFY(!station.journal.contains(QStringLiteral("nowPlaying broken")));
    station.decks[0]->reportStatus(QMediaPlayer::LoadedMedia);
    QCOMPARE(station.journal.count(QStringLiteral("nowPlaying b")), 1);
}

void AudioEngineTest::playRowIgnoresRowsOutsideTheList_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("attached");
    QTest::newRow("-1") << -1 << true;
    QTest::newRow("row count") << 2 << true;
    QTest::newRow("no model") << 0 << false;
}

void AudioEngineTest::playRowIgnoresRowsOutsideTheList()
{
    QFETCH(int, row);
    QFETCH(bool, attached);
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("b")});
    if (!attached)
        station.engine->setModel(nullptr);
    station.engine->playRow(row);
    QVERIFY(station.journal.isEmpty());
    QCOMPARE(station.row(), -1);
}

void AudioEngineTest::commandRows()
{
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("STOP"), QStringLiteral("b"), QStringLiteral("PAUSE"),
                     QStringLiteral("c"), QStringLiteral("JINGLE")});
    QSignalSpy playing(station.engine.get(), &AudioEngine::playingChanged);
    QSignalSpy now(station.engine.get(), &AudioEngine::nowPlaying);

    // STOP halts both decks at once; Play continues with the row after it.
    station.engine->playRow(0);
    station.engine->playRow(1);
    QVERIFY(!station.decks[0]->isPlaying() && !station.decks[1]->isPlaying());
    QCOMPARE(playing.last().at(0).toBool(), false);
    QCOMPARE(station.log.last(), QStringLiteral("STOP command - playback halted (press Play or Next to continue)"));
    QCOMPARE(station.row(), 1);
    station.engine->play();
    QCOMPARE(station.rowTitle(), QStringLiteral("b"));

    // PAUSE pauses the track; togglePause resumes it, Play moves on.
    station.engine->playRow(3);
    QCOMPARE(station.log.last(), QStringLiteral("PAUSE command"));
    QCOMPARE(station.decks[0]->playbackState(), QMediaPlayer::PausedState);
    station.engine->togglePause();
    QVERIFY(station.decks[0]->isPlaying());
    QCOMPARE(station.deckOf(QStringLiteral("b")), station.decks[0]);
    station.engine->pause();
    station.engine->play();
    QCOMPARE(station.rowTitle(), QStringLiteral("c"));

    // Any other command is logged and leaves the track alone; when the
    // track ends nothing follows.
    station.engine->playRow(5);
    QCOMPARE(station.log.last(), QStringLiteral("Command: jingle"));
    QCOMPARE(now.count(), 6);  // command rows are announced too
    QCOMPARE(now.last().at(0).value<Track>().command, QStringLiteral("jingle"));
    QVERIFY(station.deckOf(QStringLiteral("c"))->isPlaying());
    station.deckOf(QStringLiteral("c"))->finish();
    QCOMPARE(station.row(), 5);
    QVERIFY(!station.log.last().startsWith(QLatin1String("End of track")));

    // A command row that carries an address logs it without its password.
    Track relay;
    relay.isCommand = true;
    relay.command = QStringLiteral("relaystart http://dj:S3cret@relay.example:8000/live");
    station.model.appendTrack(relay);
    station.engine->playRow(6);
    QCOMPARE(station.log.last(), QStringLiteral("Command: relaystart http://dj:****@relay.example:8000/live"));
    QVERIFY(station.log.filter(QStringLiteral("s3cret"), Qt::CaseInsensitive).isEmpty());
}

void AudioEngineTest::next_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("current");
    QTest::addColumn<QList<int>>("queue");
    QTest::addColumn<bool>("shuffle");
    QTest::addColumn<int>("expected");  // -1: playback stops
    QTest::addColumn<QString>("logLine");

    QTest::newRow("following row") << 3 << 0 << QList<int>{} << false << 1 << QStringLiteral("r1");
    QTest::newRow("last row stops") << 3 << 2 << QList<int>{} << false << -1 << QStringLiteral("Stop");
    QTest::newRow("queue goes first") << 3 << 0 << QList<int>{2} << false << 2
                                      << QStringLiteral("r2");
    QTest::newRow("queue goes first under shuffle") << 4 << 0 << QList<int>{3} << true << 3 << QStringLiteral("r3");
    QTest::newRow("queue at the end of the list") << 3 << 2 << QList<int>{0} << false << 0 << QStringLiteral("r0");
    QTest::newRow("shuffle with one row stops") << 1 << 0 << QList<int>{} << true << -1 << QStringLiteral("Stop");
    QTest::newRow("nothing played yet") << 2 << -1 << QList<int>{} << false << 0 << QStringLiteral("r0");
}

void AudioEngineTest::next()
{
    QFETCH(int, rows);
    QFETCH(int, current);
    QFETCH(QList<int>, queue);
    QFETCH(bool, shuffle);
    QFETCH(int, expected);
    QFETCH(QString, logLine);
    Station station(m_folder);
    QStringList titles;
    for (int i = 0; i < rows; ++i)
        titles << QStringLiteral("r%1").arg(i);
    station.addRows(titles);
    if (current >= 0)
        station.engine->playRow(current);
    for (int row : queue)
        station.model.enqueue(row);
    station.engine->setShuffle(shuffle);
    QCOMPARE(station.engine->isShuffle(), shuffle);

    station.log.clear();
    station.engine->next();
    QCOMPARE(station.log.last(), logLine);
    if (!queue.isEmpty())
        QCOMPARE(station.log.first(), QStringLiteral("Playback queue: playing r%1").arg(queue.first()));
    if (expected < 0) {
        QVERIFY(!station.engine->isPlaying());
        QCOMPARE(station.row(), current);
    } else {
        QCOMPARE(station.row(), expected);
        QVERIFY(station.engine->isPlaying());
    }
    QVERIFY(station.model.playbackQueue().isEmpty());
}

void AudioEngineTest::shuffleNeverEndsTheList()
{
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    station.engine->setShuffle(true);
    station.engine->playRow(2);
    QSet<int> seen;
    int repeats = 0;
    for (int i = 0; i < 200; ++i) {
        const int before = station.row();
        station.engine->next();
        QVERIFY(station.engine->isPlaying());
        seen.insert(station.row());
        repeats += station.row() == before ? 1 : 0;
    }
    QCOMPARE(seen.size(), 3);
    QVERIFY(repeats <= 2);  // only after eight unlucky draws in a row
    QVERIFY(!station.log.contains(QStringLiteral("Stop")));
}

void AudioEngineTest::previousAndPlay()
{
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("b")});
    station.engine->previous();  // nothing played: nothing happens
    QCOMPARE(station.row(), -1);
    station.engine->play();      // an idle engine starts at the first row
    QCOMPARE(station.row(), 0);
    station.engine->previous();  // no row before row 0
    QCOMPARE(station.row(), 0);
    station.engine->playRow(1);
    station.engine->previous();
    QCOMPARE(station.rowTitle(), QStringLiteral("a"));

    // Play on a paused track resumes it; setPosition seeks the current deck.
    station.engine->pause();
    QVERIFY(!station.engine->isPlaying());
    station.engine->setPosition(1234);
    QCOMPARE(station.engine->position(), qint64(1234));
    station.engine->play();
    QVERIFY(station.engine->isPlaying());
    QCOMPARE(station.rowTitle(), QStringLiteral("a"));
}

// ------------------------------------------------------------ fades, decks

void AudioEngineTest::fadeTicks_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<int>("ticks");  // 0: set at once
    QTest::newRow("2500 ms out") << 2500 << 1.0 << 0.0 << 62;
    QTest::newRow("1500 ms in") << 1500 << 0.0 << 1.0 << 37;
    QTest::newRow("80 ms") << 80 << 1.0 << 0.0 << 2;
    QTest::newRow("79 ms is one step") << 79 << 1.0 << 0.0 << 1;
    QTest::newRow("1 ms is one step") << 1 << 0.0 << 1.0 << 1;
    QTest::newRow("0 ms at once") << 0 << 1.0 << 0.0 << 0;
    QTest::newRow("negative at once") << -40 << 0.0 << 1.0 << 0;
    QTest::newRow("already there") << 2500 << 1.0 << 1.0 << 0;
    QTest::newRow("target clamped") << 400 << 0.5 << 7.0 << 10;
}

void AudioEngineTest::fadeTicks()
{
    QFETCH(int, ms);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(int, ticks);
    FadeRamp ramp;
    ramp.gain = from;
    const bool needsTicks = ramp.start(to, ms, true);
    QCOMPARE(needsTicks, ticks > 0);
    int counted = 0;
    if (needsTicks) {
        while (!ramp.tick() && counted < 1000)
            ++counted;
        ++counted;
    }
    QCOMPARE(counted, ticks);
    QCOMPARE(ramp.gain, std::clamp(to, 0.0, 1.0));
    QCOMPARE(ramp.isSilent(), ramp.gain == 0.0);
}

void AudioEngineTest::crossfadeOnManualStart()
{
    setSettings(crossfading);
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("b")});

    // Nothing playing: the row starts on the current deck and fades in.
    station.engine->playRow(0);
    ScriptedDeck* first = station.deckOf(QStringLiteral("a"));
    QCOMPARE(first, station.decks[0]);
    QCOMPARE(first->volume(), 0.0f);
    QTRY_COMPARE_WITH_TIMEOUT(first->volume(), 0.8f, fadeWaitMs);

    // A row started while one plays goes to the other deck; the outgoing
    // deck fades to silence and stops, the incoming one fades in.
    station.engine->playRow(1);
    ScriptedDeck* second = station.deckOf(QStringLiteral("b"));
    QCOMPARE(second, station.decks[1]);
    QVERIFY(first->isPlaying());
    QTRY_VERIFY_WITH_TIMEOUT(!first->isPlaying(), fadeWaitMs);
    QCOMPARE(first->volume(), 0.0f);
    QTRY_COMPARE_WITH_TIMEOUT(second->volume(), 0.8f, fadeWaitMs);
    QVERIFY(second->isPlaying());

    // A fade-out of 0 ms (negative lengths count as 0) stops the outgoing
    // deck at once.
    station.engine->setFadeOutMs(-5);
    station.engine->playRow(0);
    QVERIFY(!second->isPlaying());
    QVERIFY(station.deckOf(QStringLiteral("a"))->isPlaying());
}

void AudioEngineTest::endOfTrackFromTheOutgoingDeck()
{
    setSettings(crossfading);
    setSettings({{QStringLiteral("playback/fadeOutMs"), 4000}});
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    station.engine->playRow(0);
    QTRY_COMPARE_WITH_TIMEOUT(station.decks[0]->volume(), 0.8f, fadeWaitMs);
    station.engine->playRow(1);
    ScriptedDeck* outgoing = station.deckOf(QStringLiteral("a"));
    QVERIFY(outgoing->isPlaying());

    // The outgoing file ends during its fade: only that deck stops.
    outgoing->finish();
    QCOMPARE(station.row(), 1);
    QVERIFY(station.deckOf(QStringLiteral("b"))->isPlaying());
    QVERIFY(!station.log.last().startsWith(QLatin1String("End of track")));

    // The current track's end is acted on once.
    ScriptedDeck* current = station.deckOf(QStringLiteral("b"));
    current->finish();
    QCOMPARE(station.log.filter(QStringLiteral("End of track: b")).size(), 1);
    QCOMPARE(station.row(), 2);
    station.engine->playRow(1);  // b again, on a deck of its own
    const int rowBefore = station.row();
    station.log.clear();
    emit station.deckOf(QStringLiteral("b"))->mediaStatusChanged(QMediaPlayer::EndOfMedia);
    emit station.deckOf(QStringLiteral("b"))->mediaStatusChanged(QMediaPlayer::EndOfMedia);
    QCOMPARE(station.log.filter(QStringLiteral("End of track")).size(), 1);
    QCOMPARE(station.row(), rowBefore + 1);
}

void AudioEngineTest::fadeOutAndStop_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<QString>("during");  // what happens while the fade runs
    QTest::newRow("fade to its end") << 400 << "";
    QTest::newRow("track ends during the fade") << 4000 << "end";
    QTest::newRow("mix point passes during the fade") << 4000 << "mix";
    QTest::newRow("0 ms stops at once") << 0 << "";
}

// The deck fades to silence and stops; nothing the track does meanwhile
// (its end, its mix point) starts the next row, and played again it is
// heard at full level and moves on at its end.
void AudioEngineTest::fadeOutAndStop()
{
    QFETCH(int, ms);
    QFETCH(QString, during);
    setSettings(crossfading);
    setSettings({{QStringLiteral("playback/fadeInMs"), 0}, {QStringLiteral("playback/mixPointMs"), 2000},
                 {QStringLiteral("playback/minCrossfadeMs"), 1000}});
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("b")});
    station.engine->playRow(0);
    ScriptedDeck* deck = station.deckOf(QStringLiteral("a"));
    deck->reportDuration(180000);
    QCOMPARE(deck->volume(), 0.8f);

    station.engine->fadeOutAndStop(ms);
    if (ms <= 0) {
        QVERIFY(!deck->isPlaying());
        QCOMPARE(station.log.last(), QStringLiteral("Stop"));
    } else {
        QCOMPARE(station.log.last(), QStringLiteral("Fading out over %1 ms, then stop").arg(ms));
        QVERIFY(deck->isPlaying());
        QTRY_VERIFY(deck->volume() < 0.8f && deck->volume() > 0.0f);  // on its way down, not cut
        if (during == QLatin1String("end"))
            deck->finish();
        else if (during == QLatin1String("mix"))
            deck->reportPosition(179000);
        QTRY_VERIFY_WITH_TIMEOUT(!deck->isPlaying(), fadeWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(deck->volume(), 0.0f, fadeWaitMs);
    }
    QCOMPARE(station.row(), 0);
    QVERIFY(!station.engine->isPlaying());
    QVERIFY(station.journal.filter(QStringLiteral("source b.mp3")).isEmpty());

    station.engine->play();
    QCOMPARE(station.row(), 0);
    QVERIFY(deck->isPlaying());
    QCOMPARE(deck->volume(), 0.8f);
    deck->reportStatus(QMediaPlayer::BufferedMedia);
    deck->finish();
    QCOMPARE(station.rowTitle(), QStringLiteral("b"));
}

void AudioEngineTest::fadeOutAndStopDuringACrossfade()
{
    setSettings(crossfading);
    setSettings({{QStringLiteral("playback/fadeOutMs"), 4000}});
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("b")});
    station.engine->playRow(0);
    QTRY_COMPARE_WITH_TIMEOUT(station.decks[0]->volume(), 0.8f, fadeWaitMs);
    station.engine->playRow(1);
    ScriptedDeck* outgoing = station.deckOf(QStringLiteral("a"));
    ScriptedDeck* incoming = station.deckOf(QStringLiteral("b"));
    QVERIFY(outgoing->isPlaying() && incoming->isPlaying());

    // Both decks are silent and stopped once the short fade is over, long
    // before the outgoing deck's own 4 s fade would end: the outgoing deck
    // takes the short fade's few steps down, not the hundred of its own.
    const int outgoingSteps = outgoing->volumeChanges;
    station.engine->fadeOutAndStop(200);
    QTRY_VERIFY_WITH_TIMEOUT(!incoming->isPlaying() && !outgoing->isPlaying(), fadeWaitMs);
    QVERIFY2(outgoing->volumeChanges - outgoingSteps <= FadeRamp::stepsFor(200) + 1,
             qPrintable(QString::number(outgoing->volumeChanges - outgoingSteps)));
    QCOMPARE(outgoing->volume(), 0.0f);
    QCOMPARE(station.row(), 1);
}

void AudioEngineTest::playDuringAFadeOutCallsItOff()
{
    setSettings({{QStringLiteral("playback/fadeInMs"), 0}});
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("b")});
    station.engine->playRow(0);
    ScriptedDeck* deck = station.deckOf(QStringLiteral("a"));
    station.engine->fadeOutAndStop(1000);
    QTRY_VERIFY(deck->volume() < 0.8f);

    station.engine->play();
    QCOMPARE(deck->volume(), 0.8f);
    QTest::qWait(1500);
    QVERIFY(deck->isPlaying());
    QCOMPARE(deck->volume(), 0.8f);
    deck->finish();
    QCOMPARE(station.rowTitle(), QStringLiteral("b"));
}

void AudioEngineTest::volumeFollowsTheGainLaw()
{
    setSettings({{QStringLiteral("audio/defaultVolume"), 60}});
    Station station(m_folder);
    station.addRows({QStringLiteral("a")});
    QCOMPARE(AudioEngine::defaultVolume(), 60);
    QCOMPARE(station.engine->volume(), 0.6);
    station.engine->playRow(0);
    QCOMPARE(station.decks[0]->volume(), 0.6f);

    station.engine->setVolume(150);
    QCOMPARE(station.engine->volume(), 1.0);
    QCOMPARE(station.decks[0]->volume(), 1.0f);
    station.engine->setVolume(-5);
    QCOMPARE(station.engine->volume(), 0.0);
    QCOMPARE(station.decks[0]->volume(), 0.0f);
    station.engine->setVolume(35);
    station.engine->reloadSettings();  // back to the default volume
    QCOMPARE(station.engine->volume(), 0.6);
    QCOMPARE(station.decks[0]->volume(), 0.6f);
}

void AudioEngineTest::streamTimeLimit()
{
    Station station(m_folder);
    Track stream;
    stream.isStream = true;
    stream.title = QStringLiteral("radio");
    stream.filePath = QStringLiteral("http://127.0.0.1:9/stream");
    stream.streamLimitMs = 300;
    station.model.appendTrack(stream);
    station.addRows({QStringLiteral("after")});

    station.engine->playRow(0);
    QCOMPARE(station.decks[0]->source(), QUrl(stream.filePath));
    station.engine->pause();  // the limit runs on while paused
    QTRY_COMPARE_WITH_TIMEOUT(station.rowTitle(), QStringLiteral("after"), 5000);
    QVERIFY(station.log.contains(QStringLiteral("Stream time limit reached")));

    // stop() cancels a running limit.
    station.engine->playRow(0);
    station.engine->stop();
    QTest::qWait(500);
    QCOMPARE(station.rowTitle(), QStringLiteral("radio"));
}

void AudioEngineTest::levelsAndTheInternalMix()
{
    setSettings(crossfading);
    setSettings({{QStringLiteral("playback/fadeOutMs"), 4000}, {QStringLiteral("audio/defaultVolume"), 50}});
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("b")});
    QSignalSpy levels(station.engine.get(), &AudioEngine::levels);
    QSignalSpy mix(station.engine.get(), &AudioEngine::audioBufferReady);

    station.engine->playRow(0);
    ScriptedDeck* a = station.deckOf(QStringLiteral("a"));
    QTRY_COMPARE_WITH_TIMEOUT(a->volume(), 0.5f, fadeWaitMs);
    a->deliverLevel(0.8);
    QCOMPARE(levels.count(), 1);
    QVERIFY(std::abs(levels.last().at(0).toDouble() - 0.4) < 1e-6);  // after gain and master volume
    QCOMPARE(mix.count(), 1);

    // During a crossfade only the current deck feeds the internal mix; the
    // meters show the louder of the two decks.
    station.engine->playRow(1);
    ScriptedDeck* b = station.deckOf(QStringLiteral("b"));
    a->deliverLevel(0.8);
    QCOMPARE(mix.count(), 1);
    b->deliverLevel(0.1);
    QCOMPARE(mix.count(), 2);
    QVERIFY(levels.last().at(0).toDouble() > 0.0);
    emit b->audioBufferReady(QAudioBuffer());  // no levels: nothing at all
    QCOMPARE(mix.count(), 2);
}

void AudioEngineTest::metersFallToSilenceWhenNothingIsHeard_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Stop") << "stop";
    QTest::newRow("STOP row") << "stop row";
    QTest::newRow("end of the list") << "end";
    QTest::newRow("pause") << "pause";
    QTest::newRow("relay ends over a stopped list") << "relay";
}

// Levels come with audio only: when the last sound stops, the meters are
// told silence, or they would show the last level for good.
void AudioEngineTest::metersFallToSilenceWhenNothingIsHeard()
{
    QFETCH(QString, how);
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("STOP"), QStringLiteral("b")});
    AudioEngine& engine = *station.engine;
    QSignalSpy levels(&engine, &AudioEngine::levels);
    const auto lastLevels = [&] { return std::pair(levels.last().at(0).toDouble(), levels.last().at(1).toDouble()); };

    engine.playRow(how == QLatin1String("end") ? 2 : 0);
    ScriptedDeck* deck = station.decks[0];
    deck->deliverLevel(0.7);
    QVERIFY(lastLevels().first > 0.5);

    if (how == QLatin1String("stop")) {
        engine.stop();
    } else if (how == QLatin1String("stop row")) {
        engine.next();
        QCOMPARE(station.row(), 1);
    } else if (how == QLatin1String("end")) {
        deck->finish();
    } else if (how == QLatin1String("pause")) {
        engine.pause();
    } else {
        engine.stop();
        engine.startRelay(QStringLiteral("http://127.0.0.1:9/live"));
        station.relay()->reportStatus(QMediaPlayer::LoadedMedia);
        station.relay()->deliverLevel(0.6);
        QVERIFY(lastLevels().first > 0.4);
        engine.stopRelay();
    }
    QVERIFY(!engine.isOnAir());
    QCOMPARE(lastLevels(), std::pair(0.0, 0.0));
    QCOMPARE(engine.outputLevels().left, 0.0);

    // Told once: more stops add nothing, and the next sound lights them again.
    const qsizetype reports = levels.size();
    engine.stop();
    QCOMPARE(levels.size(), reports);
    engine.playRow(0);
    station.decks[0]->deliverLevel(0.3);
    QVERIFY(lastLevels().first > 0.2);
}

void AudioEngineTest::withoutOutputDevice()
{
    Station station(m_folder, {});
    station.addRows({QStringLiteral("a")});
    QSignalSpy now(station.engine.get(), &AudioEngine::nowPlaying);
    station.engine->playRow(0);
    QCOMPARE(now.count(), 1);
    QCOMPARE(station.row(), 0);
    QCOMPARE(station.log.last(), QStringLiteral("No audio output device available - cannot play"));
    QVERIFY(station.decks[0]->source().isEmpty());
}

// ------------------------------------------------------------------ auto-mix

void AudioEngineTest::autoMixConditions_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<bool>("queueC");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QString>("mixedInto");  // empty: no mix

    const QStringList abc{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    QTest::newRow("at the mix point") << crossfading << abc << qint64(180000) << qint64(177500) << false << false
                                      << QStringLiteral("b");
    QTest::newRow("before the mix point") << crossfading << abc << qint64(180000) << qint64(177499) << false << false
                                          << QString();
    QTest::newRow("44999 ms is too short") << crossfading << abc << qint64(44999) << qint64(43000) << false << false
                                           << QString();
    QTest::newRow("45000 ms is long enough") << crossfading << abc << qint64(45000) << qint64(43000) << false
                                             << false << QStringLiteral("b");
    QTest::newRow("position past the end") << crossfading << abc << qint64(180000) << qint64(180001) << false
                                           << false << QString();
    QTest::newRow("no duration yet") << crossfading << abc << qint64(0) << qint64(0) << false << false << QString();
    QVariantMap off = crossfading;
    off.insert(QStringLiteral("playback/crossfadeEnabled"), false);
    QTest::newRow("crossfading off") << off << abc << qint64(180000) << qint64(179000) << false << false << QString();
    QVariantMap manual = crossfading;
    manual.insert(QStringLiteral("playback/autoPlayNext"), false);
    QTest::newRow("auto-play off") << manual << abc << qint64(180000) << qint64(179000) << false << false
                                   << QString();
    QTest::newRow("STOP row next") << crossfading
                                   << QStringList{QStringLiteral("a"), QStringLiteral("STOP"), QStringLiteral("c")}
                                   << qint64(180000) << qint64(179000) << false << false << QString();
    QTest::newRow("last row") << crossfading << QStringList{QStringLiteral("a")} << qint64(180000) << qint64(179000)
                              << false << false << QString();
    QTest::newRow("queued row first") << crossfading << abc << qint64(180000) << qint64(179000) << true << false
                                      << QStringLiteral("c");
    // A paused deck may still report a position (one under way, a seek).
    QTest::newRow("paused deck") << crossfading << abc << qint64(180000) << qint64(179000) << false << true
                                 << QString();
}

void AudioEngineTest::autoMixConditions()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QStringList, rows);
    QFETCH(qint64, duration);
    QFETCH(qint64, position);
    QFETCH(bool, queueC);
    QFETCH(bool, paused);
    QFETCH(QString, mixedInto);
    setSettings(settings);
    Station station(m_folder);
    station.addRows(rows);
    station.engine->setShuffle(true);  // never consulted by the mix
    station.engine->playRow(0);
    if (queueC)
        station.model.enqueue(2);
    ScriptedDeck* a = station.deckOf(QStringLiteral("a"));
    QTRY_COMPARE_WITH_TIMEOUT(a->volume(), 0.8f, fadeWaitMs);  // faded in
    a->reportDuration(duration);
    if (paused)
        station.engine->pause();
    a->reportPosition(position);

    if (mixedInto.isEmpty()) {
        QCOMPARE(station.rowTitle(), QStringLiteral("a"));
        QCOMPARE(station.row(), 0);
        return;
    }
    QCOMPARE(station.rowTitle(), mixedInto);
    QVERIFY(station.model.playbackQueue().isEmpty());
    ScriptedDeck* incoming = station.deckOf(mixedInto);
    QVERIFY(incoming != a);
    QVERIFY(incoming->isPlaying());
    QVERIFY(a->isPlaying());  // fading out
    // Later positions of the outgoing deck no longer count.
    a->reportPosition(position + 100);
    QCOMPARE(station.rowTitle(), mixedInto);
    QTRY_VERIFY_WITH_TIMEOUT(!a->isPlaying(), fadeWaitMs);
}

void AudioEngineTest::autoMixPrecedence()
{
    setSettings(crossfading);
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("b")});
    TrackParams params;
    params.mix = 4000;  // the track's own mix point ...
    TrackParams::save(station.pathOf(QStringLiteral("a")), params);
    station.model.setSegueOverrides(0, {SegueOverride{-1, 800}});  // ... and the junction's fade-out

    station.engine->playRow(0);
    ScriptedDeck* a = station.deckOf(QStringLiteral("a"));
    QTRY_COMPARE_WITH_TIMEOUT(a->volume(), 0.8f, fadeWaitMs);
    a->reportDuration(180000);
    a->reportPosition(175999);
    QCOMPARE(station.row(), 0);
    const int stepsBefore = a->volumeChanges;
    a->reportPosition(176000);
    QCOMPARE(station.row(), 1);

    // 800 ms is 20 ticks of 40 ms, a step of the level each: not the 3 of
    // the default fade-out.
    QTRY_VERIFY_WITH_TIMEOUT(!a->isPlaying(), fadeWaitMs);
    QCOMPARE(a->volumeChanges - stepsBefore, FadeRamp::stepsFor(800));
    TrackParams::remove(station.pathOf(QStringLiteral("a")));
}

void AudioEngineTest::trackParamsAreReadOnceAndWhenSaved()
{
    setSettings(crossfading);
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("b")});
    const QString path = station.pathOf(QStringLiteral("a"));
    SqlStatementCounter statements(MusicLibrary::database());
    QVERIFY(statements.isValid());

    station.engine->playRow(0);
    QCOMPARE(statements.count(), 1);  // read as the row starts
    ScriptedDeck* a = station.deckOf(QStringLiteral("a"));
    QTRY_COMPARE_WITH_TIMEOUT(a->volume(), 0.8f, fadeWaitMs);
    a->reportDuration(180000);
    statements.reset();
    for (qint64 at = 100000; at < 170000; at += 100)
        a->reportPosition(at);
    QCOMPARE(statements.count(), 0);  // never on a position update
    QCOMPARE(station.row(), 0);

    // Parameters saved while the track plays count from the next update.
    TrackParams params;
    params.mix = 12000;
    TrackParams::save(path, params);
    a->reportPosition(168000);
    QCOMPARE(station.rowTitle(), QStringLiteral("b"));
    TrackParams::remove(path);
}

void AudioEngineTest::autoMixWithoutFadeOutOnMix()
{
    setSettings(crossfading);
    setSettings({{QStringLiteral("playback/fadeOutOnMix"), false}});
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("b")});
    station.engine->playRow(0);
    ScriptedDeck* a = station.deckOf(QStringLiteral("a"));
    QTRY_COMPARE_WITH_TIMEOUT(a->volume(), 0.8f, fadeWaitMs);
    a->reportDuration(180000);
    a->reportPosition(178000);
    QCOMPARE(station.rowTitle(), QStringLiteral("b"));

    // The outgoing track plays on at full level until its file ends.
    QTest::qWait(400);
    QVERIFY(a->isPlaying());
    QCOMPARE(a->volume(), 0.8f);
    a->finish();
    QVERIFY(!a->isPlaying());
    QCOMPARE(station.rowTitle(), QStringLiteral("b"));
}

void AudioEngineTest::autoMixWithoutACurrentRowUsesTheDefaults()
{
    setSettings(crossfading);
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("b")});
    const QString path = station.pathOf(QStringLiteral("a"));
    TrackParams params;
    params.mix = 12000;
    TrackParams::save(path, params);
    const auto forget = qScopeGuard([&] { TrackParams::remove(path); });
    station.engine->playRow(0);
    ScriptedDeck* a = station.deckOf(QStringLiteral("a"));
    QTRY_COMPARE_WITH_TIMEOUT(a->volume(), 0.8f, fadeWaitMs);
    a->reportDuration(180000);

    // The playlist is cleared under the playing track and filled again: no
    // row is current, so the junction has the mix defaults, not the track's
    // own 12 s mix point.
    station.model.clear();
    station.addRows({QStringLiteral("f"), QStringLiteral("g")});
    QCOMPARE(station.row(), -1);
    a->reportPosition(170000);
    QCOMPARE(station.rowTitle(), QStringLiteral("a"));
    a->reportPosition(177500);
    QCOMPARE(station.rowTitle(), QStringLiteral("f"));
}

void AudioEngineTest::levelTriggerWindow_data()
{
    QTest::addColumn<int>("mixPointMs");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<qint64>("window");
    QTest::newRow("fifteen seconds") << 2500 << qint64(180000) << qint64(15000);
    QTest::newRow("twice a long mix point") << 10000 << qint64(180000) << qint64(20000);
    QTest::newRow("never the first half") << 2500 << qint64(20000) << qint64(10000);
}

void AudioEngineTest::levelTriggerWindow()
{
    QFETCH(int, mixPointMs);
    QFETCH(qint64, duration);
    QFETCH(qint64, window);
    CrossfadeSettings junction;
    junction.mixPointMs = mixPointMs;
    QCOMPARE(AutoMixRule::closingPartMs(junction, duration), window);
}

void AudioEngineTest::levelTrigger_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("mixes");
    // The track's own level falls to -20 dB (trigger at -14 dB) and stays
    // there for 1.2 s, 10 s before the end of a 180 s track ...
    QTest::newRow("quiet ending") << "ending" << true;
    // ... but not when:
    QTest::newRow("quiet only briefly") << "brief" << false;
    QTest::newRow("quiet intro") << "intro" << false;
    QTest::newRow("quiet middle") << "middle" << false;
    QTest::newRow("quiet while fading in") << "fading in" << false;
    QTest::newRow("quiet level left from the previous file") << "previous file" << false;
    QTest::newRow("loud track at a low master volume") << "low volume" << false;
    QTest::newRow("trigger off") << "off" << false;
}

void AudioEngineTest::levelTrigger()
{
    QFETCH(QString, scenario);
    QFETCH(bool, mixes);
    QVariantMap settings = crossfading;
    settings.insert(QStringLiteral("playback/triggerMixEnabled"), scenario != QLatin1String("off"));
    settings.insert(QStringLiteral("playback/triggerMixDb"), -14.0);
    if (scenario == QLatin1String("fading in"))
        settings.insert(QStringLiteral("playback/fadeInMs"), 60000);
    setSettings(settings);
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    station.engine->playRow(0);
    ScriptedDeck* a = station.deckOf(QStringLiteral("a"));
    if (scenario != QLatin1String("fading in"))
        QTRY_COMPARE_WITH_TIMEOUT(a->volume(), 0.8f, fadeWaitMs);
    a->reportDuration(180000);

    const double quiet = 0.1;  // -20 dB
    const double loud = 0.9;
    qint64 start = 170000;
    if (scenario == QLatin1String("intro"))
        start = 0;
    else if (scenario == QLatin1String("middle"))
        start = 80000;
    if (scenario == QLatin1String("low volume"))
        station.engine->setVolume(5);  // the deck's output is far below -14 dB
    if (scenario == QLatin1String("previous file")) {
        // Quiet levels measured on this deck for its file, then the deck
        // gets a new file: its first position may not use them.
        for (qint64 at = 170000; at <= 171500; at += 100) {
            a->setPosition(at);
            a->deliverLevel(quiet);
        }
        station.engine->playRow(2);  // crossfade: c on the other deck
        station.engine->playRow(0);  // a again, back on this deck
        a = station.deckOf(QStringLiteral("a"));
        QTRY_COMPARE_WITH_TIMEOUT(a->volume(), 0.8f, fadeWaitMs);
        a->reportDuration(180000);
        for (qint64 at = 170000; at <= 171500; at += 100)
            a->reportPosition(at);
    } else {
        const qint64 length = scenario == QLatin1String("brief") ? 700 : 1200;
        for (qint64 at = start; at <= start + length; at += 100) {
            a->setPosition(at);
            a->deliverLevel(scenario == QLatin1String("low volume") ? loud : quiet);
            a->reportPosition(at);
        }
        if (scenario == QLatin1String("brief")) {
            a->deliverLevel(loud);
            a->reportPosition(start + 800);
            for (qint64 at = start + 900; at <= start + 1500; at += 100) {
                a->setPosition(at);
                a->deliverLevel(quiet);
                a->reportPosition(at);
            }
        }
    }
    QCOMPARE(station.rowTitle(), mixes ? QStringLiteral("b") : QStringLiteral("a"));
}

// ------------------------------------------------------------------ failures

void AudioEngineTest::unplayableRowsAreSkipped_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QStringList>("announced");  // the rows nowPlaying names
    QTest::newRow("missing file") << "missing" << "Playback error: File not found: " << QStringList{"a", "c"};
    QTest::newRow("no path") << "no path" << "Playback error: No file to play" << QStringList{"a", "c"};
    // Only the decoder finds this one out, once the row is under way.
    QTest::newRow("unreadable file") << "unreadable" << "Playback error: Cannot open it"
                                     << QStringList{"a", "b", "c"};
}

void AudioEngineTest::unplayableRowsAreSkipped()
{
    QFETCH(QString, kind);
    QFETCH(QString, logLine);
    QFETCH(QStringList, announced);
    Station station(m_folder);
    QStringList started;
    connect(station.engine.get(), &AudioEngine::nowPlaying, this,
            [&started](const Track& track) { started << track.title; });
    station.addRows({QStringLiteral("a")});
    if (kind == QLatin1String("missing")) {
        station.addRows({QStringLiteral("missing-b")});
    } else if (kind == QLatin1String("no path")) {
        Track empty;
        empty.title = QStringLiteral("nothing");
        station.model.appendTrack(empty);
    } else {
        station.addRows({QStringLiteral("b")});
    }
    station.addRows({QStringLiteral("c")});

    station.engine->playRow(0);
    station.deckOf(QStringLiteral("a"))->finish();
    QCOMPARE(station.row(), 1);
    if (kind == QLatin1String("unreadable"))
        station.deckOf(QStringLiteral("b"))->fail(QStringLiteral("Cannot open it"));
    // The bad row is logged and then treated like the end of its track.
    QTRY_COMPARE_WITH_TIMEOUT(station.rowTitle(), QStringLiteral("c"), 5000);
    QCOMPARE(station.log.filter(logLine).size(), 1);
    QVERIFY(station.deckOf(QStringLiteral("c"))->isPlaying());
    QVERIFY(station.model.playedRows().contains(1));
    // A row that never went on air is not announced: no history entry and
    // no now-playing title for it.
    QCOMPARE(started, announced);
}

void AudioEngineTest::rowFailingMidPlayIsSkippedOnce()
{
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    station.engine->playRow(0);
    ScriptedDeck* a = station.deckOf(QStringLiteral("a"));
    a->reportDuration(180000);
    a->reportPosition(60000);
    a->fail(QStringLiteral("Reading the audio failed: I/O error"));  // error and invalid media
    QTRY_COMPARE_WITH_TIMEOUT(station.rowTitle(), QStringLiteral("b"), 5000);
    QTest::qWait(100);
    QCOMPARE(station.rowTitle(), QStringLiteral("b"));  // skipped once, not twice
    QCOMPARE(station.log.filter(QStringLiteral("Playback error: Reading the audio failed")).size(), 1);
}

void AudioEngineTest::aRowThatFailsOnceHeardEndsLikeATrack_data()
{
    // What became of row a before it failed: heard (a position past its
    // start), only sought to a position (the deck shows it at once), or
    // nothing.
    QTest::addColumn<QString>("before");
    // The rows after a: a STOP row, or b, whose cue failed while a played.
    QTest::addColumn<QStringList>("after");
    // The log from a's start.
    QTest::addColumn<QStringList>("log");
    const QString failed = QStringLiteral("Playback error: Reading the audio failed: I/O error");
    const QString noRow = QStringLiteral("No row of the playlist can be played - playback stopped");
    QTest::newRow("heard, the only row") << "heard" << QStringList{} << QStringList{"a", failed, "Stop"};
    QTest::newRow("heard, then a STOP row")
        << "heard" << QStringList{"STOP"}
        << QStringList{"a", failed, "STOP command - playback halted (press Play or Next to continue)"};
    QTest::newRow("heard, then a row whose cue failed")
        << "heard" << QStringList{"b"} << QStringList{"a", failed, "b", "Playback error: Cannot open it", "Stop"};
    QTest::newRow("sought, never heard, the only row")
        << "sought" << QStringList{} << QStringList{"a", failed, noRow, "Stop"};
    QTest::newRow("never heard, the only row") << "nothing" << QStringList{} << QStringList{"a", failed, noRow, "Stop"};
}

// A row heard before it failed has played: the list goes on after its
// failure line as after an end, past a row whose cue is known to have
// failed (it is not loaded again), and the row never counts among those
// that could not be played. One that failed before any of it was heard
// (a seek's own position is no audio heard) still counts.
void AudioEngineTest::aRowThatFailsOnceHeardEndsLikeATrack()
{
    QFETCH(QString, before);
    QFETCH(QStringList, after);
    QFETCH(QStringList, log);
    Station station(m_folder);
    station.addRows(QStringList{QStringLiteral("a")} + after);
    station.acceptCues();
    for (ScriptedDeck* deck : station.decks)
        deck->echoesSeeks = true;
    station.engine->playRow(0);
    ScriptedDeck* a = station.deckOf(QStringLiteral("a"));
    a->reportDuration(180000);
    if (after.contains(QStringLiteral("b")))
        a->failCue(QStringLiteral("Cannot open it"));
    if (before == QLatin1String("heard"))
        a->reportPosition(1000);
    else if (before == QLatin1String("sought"))
        station.engine->setPosition(60000);
    a->fail(QStringLiteral("Reading the audio failed: I/O error"));
    QTRY_VERIFY_WITH_TIMEOUT(station.log.contains(log.last()) || station.log.contains(QStringLiteral("Stop")), 5000);
    QTest::qWait(100);
    QCOMPARE(station.log, log);
    QVERIFY(!station.journal.contains(QStringLiteral("deck0 source b.mp3")));
    QVERIFY(!station.journal.contains(QStringLiteral("deck1 source b.mp3")));
}

void AudioEngineTest::failuresStayPutWithoutAutoPlay()
{
    setSettings({{QStringLiteral("playback/autoPlayNext"), false}});
    Station station(m_folder);
    station.addRows({QStringLiteral("missing-a"), QStringLiteral("b")});
    station.engine->playRow(0);
    QTest::qWait(100);
    QCOMPARE(station.row(), 0);
    QVERIFY(station.log.last().startsWith(QLatin1String("Playback error: File not found: ")));
}

void AudioEngineTest::aPlaylistOfBadRowsStops()
{
    Station station(m_folder);
    station.addRows({QStringLiteral("missing-a"), QStringLiteral("missing-b"), QStringLiteral("missing-c")});
    station.engine->setShuffle(true);  // shuffle would otherwise cycle for ever
    station.engine->playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(station.log.contains(QStringLiteral("No row of the playlist can be played - playback stopped")),
                             5000);
    const qsizetype lines = station.log.size();
    QTest::qWait(200);
    QCOMPARE(station.log.size(), lines);
    QCOMPARE(station.log.filter(QStringLiteral("Playback error")).size(), 3);
}

void AudioEngineTest::shuffleStopsOnlyWhenNoRowCanPlay()
{
    Station station(m_folder);
    QStringList titles;
    for (int i = 0; i < 29; ++i)
        titles << QStringLiteral("missing-%1").arg(i);
    titles << QStringLiteral("good");
    station.addRows(titles);
    station.engine->setShuffle(true);

    // One row of thirty plays. Uniform draws find it within thirty tries
    // only about two times in three, so twenty runs show a stop that comes
    // before every row has been tried.
    for (int run = 0; run < 20; ++run) {
        station.engine->stop();
        station.log.clear();
        station.engine->playRow(run);
        QTRY_COMPARE_WITH_TIMEOUT(station.rowTitle(), QStringLiteral("good"), 5000);
        QVERIFY(station.engine->isPlaying());
        QVERIFY(!station.log.contains(QStringLiteral("No row of the playlist can be played - playback stopped")));
        // Each bad row is tried once per run.
        QVERIFY(station.log.filter(QStringLiteral("Playback error")).size() <= 29);
    }
}

void AudioEngineTest::badRowAtACrossfadeKeepsTheOutgoingTrack_data()
{
    QTest::addColumn<bool>("autoMix");
    QTest::addColumn<bool>("missing");
    QTest::newRow("auto-mix into a missing file") << true << true;
    QTest::newRow("auto-mix into an unreadable file") << true << false;
    QTest::newRow("manual start of a missing file") << false << true;
    QTest::newRow("manual start of an unreadable file") << false << false;
}

void AudioEngineTest::badRowAtACrossfadeKeepsTheOutgoingTrack()
{
    QFETCH(bool, autoMix);
    QFETCH(bool, missing);
    setSettings(crossfading);
    setSettings({{QStringLiteral("playback/fadeOutMs"), 1000}});  // 25 ticks, at the mix and at a manual start
    Station station(m_folder);
    const QString bad = missing ? QStringLiteral("missing-b") : QStringLiteral("b");
    station.addRows({QStringLiteral("a"), bad, QStringLiteral("c")});
    station.engine->playRow(0);
    ScriptedDeck* a = station.deckOf(QStringLiteral("a"));
    QTRY_COMPARE_WITH_TIMEOUT(a->volume(), 0.8f, fadeWaitMs);
    float volumeAtStop = -1.0f;
    connect(a, &DeckPlayer::playbackStateChanged, this, [&](QMediaPlayer::PlaybackState state) {
        if (state == QMediaPlayer::StoppedState && volumeAtStop < 0)
            volumeAtStop = a->volume();
    });

    if (autoMix) {
        a->reportDuration(180000);
        a->reportPosition(178000);
    } else {
        station.engine->playRow(1);
    }
    QCOMPARE(station.row(), 1);
    if (!missing)
        station.deckOf(bad)->fail(QStringLiteral("Cannot open it"));

    // The engine moves on to the next row while the outgoing track plays on ...
    QTRY_COMPARE_WITH_TIMEOUT(station.rowTitle(), QStringLiteral("c"), 5000);
    ScriptedDeck* c = station.deckOf(QStringLiteral("c"));
    QVERIFY(c && c != a);
    QVERIFY(c->isPlaying());
    QVERIFY(a->isPlaying());
    // ... and fades to silence as planned before it stops.
    QTRY_VERIFY_WITH_TIMEOUT(!a->isPlaying(), fadeWaitMs);
    QCOMPARE(volumeAtStop, 0.0f);
    QTRY_COMPARE_WITH_TIMEOUT(c->volume(), 0.8f, fadeWaitMs);
    QVERIFY(c->isPlaying());
}

// -------------------------------------------------------------- row tracking

void AudioEngineTest::currentRowFollowsEdits_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("row");          // the engine's current row afterwards
    QTest::addColumn<QString>("nextPlays");
    QTest::newRow("insert above") << "insert 0" << 3 << "d";
    QTest::newRow("insert at the current row") << "insert 2" << 3 << "d";
    QTest::newRow("insert below") << "insert 3" << 2 << "new";
    QTest::newRow("remove above") << "remove 0" << 1 << "d";
    QTest::newRow("remove below") << "remove 3" << 2 << "e";
    QTest::newRow("remove the current row") << "remove 2" << 1 << "d";
    QTest::newRow("drag the current row to the top") << "move 2 0" << 0 << "a";
    QTest::newRow("drag a row from above to below") << "move 0 5" << 1 << "d";
    // Clearing the playlist takes the current track's row away: rows added
    // afterwards play from the first.
    QTest::newRow("clear and refill") << "clear" << -1 << "f";
}

void AudioEngineTest::currentRowFollowsEdits()
{
    QFETCH(QString, edit);
    QFETCH(int, row);
    QFETCH(QString, nextPlays);
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                     QStringLiteral("e")});
    station.engine->playRow(2);
    const QStringList parts = edit.split(QLatin1Char(' '));
    if (parts[0] == QLatin1String("insert")) {
        Track track = station.model.tracks().at(0);
        track.title = QStringLiteral("new");
        track.filePath = station.pathOf(QStringLiteral("a"));
        station.model.insertTrack(parts[1].toInt(), track);
    } else if (parts[0] == QLatin1String("remove")) {
        station.model.removeTrack(parts[1].toInt());
    } else if (parts[0] == QLatin1String("clear")) {
        station.model.clear();
        station.addRows({QStringLiteral("f"), QStringLiteral("g"), QStringLiteral("h")});
    } else {
        station.model.moveRowsTo({parts[1].toInt()}, parts[2].toInt());
    }
    QCOMPARE(station.row(), row);
    station.engine->next();
    QCOMPARE(station.engine->currentTrack().title, nextPlays);
}

void AudioEngineTest::currentRowFollowsShuffle()
{
    Station station(m_folder);
    QStringList titles;
    for (int i = 0; i < 12; ++i)
        titles << QStringLiteral("s%1").arg(i);
    station.addRows(titles);
    station.engine->playRow(5);
    for (int i = 0; i < 5; ++i) {
        station.model.shuffle();
        QCOMPARE(station.model.tracks().at(station.row()).title, QStringLiteral("s5"));
    }
    // The removal of the first row while it plays leaves next() on the new first row.
    station.engine->playRow(0);
    const QString second = station.model.tracks().at(1).title;
    station.model.removeTrack(0);
    QCOMPARE(station.row(), -1);
    station.engine->next();
    QCOMPARE(station.engine->currentTrack().title, second);
}

// ---------------------------------------------------------------------- cues

namespace {

// The last cue the deck was given, as its file name ("" when none, or when
// it was taken back).
QString lastCue(const QStringList& journal, const QString& deck)
{
    for (qsizetype at = journal.size() - 1; at >= 0; --at) {
        const QString& line = journal.at(at);
        if (line == deck + QStringLiteral(" uncue"))
            return {};
        if (line.startsWith(deck + QStringLiteral(" cue ")))
            return line.mid(deck.size() + 5);
    }
    return {};
}

}  // namespace

void AudioEngineTest::cueFollowsTheRules_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("queued");
    QTest::addColumn<bool>("autoPlay");
    QTest::addColumn<QString>("cue");
    QTest::newRow("the row after") << QStringList{"a", "b", "c"} << -1 << true << "b.mp3";
    QTest::newRow("the queue first") << QStringList{"a", "b", "c"} << 2 << true << "c.mp3";
    QTest::newRow("a STOP row next") << QStringList{"a", "STOP", "c"} << -1 << true << "";
    QTest::newRow("the last row") << QStringList{"a"} << -1 << true << "";
    QTest::newRow("a missing file passed over") << QStringList{"a", "missing", "c"} << -1 << true << "c.mp3";
    QTest::newRow("only missing files after") << QStringList{"a", "missing", "missing2"} << -1 << true << "";
    QTest::newRow("auto-play off") << QStringList{"a", "b"} << -1 << false << "";
}

// While a row plays, its deck holds the row that next() would play at the
// end of the track, or nothing when the end must stop or wait for a command.
void AudioEngineTest::cueFollowsTheRules()
{
    QFETCH(QStringList, rows);
    QFETCH(int, queued);
    QFETCH(bool, autoPlay);
    QFETCH(QString, cue);
    setSettings({{QStringLiteral("playback/autoPlayNext"), autoPlay}});
    Station station(m_folder);
    station.acceptCues();
    station.addRows(rows);
    if (queued >= 0)
        station.model.enqueue(queued);
    station.engine->playRow(0);
    QCOMPARE(lastCue(station.journal, QStringLiteral("deck0")), cue);
}

// Edits after the cue was given change it to what the rules say now.
void AudioEngineTest::cueFollowsEdits()
{
    Station station(m_folder);
    station.acceptCues();
    station.addRows({"a", "b", "c", "d"});
    station.engine->playRow(0);
    QCOMPARE(lastCue(station.journal, "deck0"), QStringLiteral("b.mp3"));

    station.model.removeTrack(1);
    QCOMPARE(lastCue(station.journal, "deck0"), QStringLiteral("c.mp3"));
    station.model.moveRowsTo({2}, 1);  // d up behind a
    QCOMPARE(lastCue(station.journal, "deck0"), QStringLiteral("d.mp3"));
    station.model.enqueue(2);
    QCOMPARE(lastCue(station.journal, "deck0"), QStringLiteral("c.mp3"));
    station.model.clearQueue();
    QCOMPARE(lastCue(station.journal, "deck0"), QStringLiteral("d.mp3"));
    Track stop;
    stop.isCommand = true;
    stop.command = QStringLiteral("stop");
    station.model.insertTrack(1, stop);
    QCOMPARE(lastCue(station.journal, "deck0"), QString());
    station.model.removeTrack(1);
    QCOMPARE(lastCue(station.journal, "deck0"), QStringLiteral("d.mp3"));

    // Nothing follows a stopped deck.
    station.engine->stop();
    QCOMPARE(lastCue(station.journal, "deck0"), QString());
}

void AudioEngineTest::theChainFollowsTheRules_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QList<int>>("queued");
    QTest::addColumn<bool>("crossfade");
    QTest::addColumn<QString>("chain");
    const QStringList six{"a", "b", "c", "d", "e", "f"};
    QTest::newRow("four rows ahead") << six << QList<int>{} << false << "b.mp3 c.mp3 d.mp3 e.mp3";
    QTest::newRow("up to a STOP row") << QStringList{"a", "b", "STOP", "c"} << QList<int>{} << false << "b.mp3";
    QTest::newRow("up to a PAUSE row") << QStringList{"a", "b", "c", "PAUSE", "d"} << QList<int>{} << false
                                        << "b.mp3 c.mp3";
    QTest::newRow("up to the end of the list") << QStringList{"a", "b", "c"} << QList<int>{} << false << "b.mp3 c.mp3";
    QTest::newRow("the queue in its order, then on from the last queued row")
        << six << QList<int>{4, 1} << false << "e.mp3 b.mp3 c.mp3 d.mp3";
    QTest::newRow("a queued STOP row") << QStringList{"a", "b", "STOP"} << QList<int>{2} << false << "";
    QTest::newRow("missing files passed over") << QStringList{"a", "missing", "c", "missing2", "e"} << QList<int>{}
                                               << false << "c.mp3 e.mp3";
    QTest::newRow("mixed into, row after row") << QStringList{"a", "b", "c"} << QList<int>{} << true
                                               << "b.mp3 mix c.mp3 mix";
    QTest::newRow("mixed into the queue") << six << QList<int>{3} << true << "d.mp3 mix e.mp3 mix f.mp3 mix";
}

// A deck that takes a chain holds the rows the rules would play one after
// another, as far as they can be told without the window: it ends where the
// air must stop or wait for a command.
void AudioEngineTest::theChainFollowsTheRules()
{
    QFETCH(QStringList, rows);
    QFETCH(QList<int>, queued);
    QFETCH(bool, crossfade);
    QFETCH(QString, chain);
    if (crossfade) {
        setSettings(crossfading);
        setSettings({{QStringLiteral("playback/minCrossfadeMs"), 0}});
    }
    Station station(m_folder);
    station.acceptCues(4);
    station.addRows(rows);
    for (int row : queued)
        station.model.enqueue(row);
    station.engine->playRow(0);
    QCOMPARE(lastCue(station.journal, QStringLiteral("deck0")), chain);
}

// The deck goes on from one cue of its chain to the next while the window
// hears nothing; when it does, each row starts in turn, in the order
// played, and the queued one leaves the queue. The end of the last row of
// the chain is the engine's again.
void AudioEngineTest::aChainIsTakenRowAfterRow()
{
    Station station(m_folder);
    station.acceptCues(4);
    station.addRows({"a", "b", "c", "d", "e", "f", "g"});
    station.model.enqueue(4);
    station.engine->playRow(0);
    QCOMPARE(lastCue(station.journal, "deck0"), QStringLiteral("e.mp3 f.mp3 g.mp3"));
    station.journal.clear();
    station.decks[0]->takeCue();
    station.decks[0]->takeCue();
    station.decks[0]->takeCue();
    station.decks[0]->finish();
    const QStringList expected{"log End of track: a", "log Playback queue: playing e", "currentRowChanged 4",
                               "nowPlaying e",        "log e",                         "log End of track: e",
                               "currentRowChanged 5", "nowPlaying f",                  "log f",
                               "log End of track: f", "currentRowChanged 6",           "nowPlaying g",
                               "log g",               "log End of track: g",           "log Stop"};
    QCOMPARE(station.journal.filter(QRegularExpression(QStringLiteral("^(log|currentRowChanged|nowPlaying)"))),
             expected);
    QVERIFY(station.model.playbackQueue().isEmpty());
    QVERIFY(station.journal.filter(QStringLiteral("source")).isEmpty());
}

// Under shuffle the chain is drawn once, as far as the deck goes (shuffle
// never ends the list); an edit that leaves its rows playable does not draw
// it again, so the air plays what was prepared.
void AudioEngineTest::aShuffledChainIsKeptThroughEdits()
{
    Station station(m_folder);
    station.acceptCues(4);
    station.addRows({"a", "b", "c"});
    station.engine->setShuffle(true);
    station.engine->playRow(0);
    const QString chain = lastCue(station.journal, "deck0");
    QCOMPARE(chain.split(QLatin1Char(' ')).size(), 4);

    station.addRows({"d"});
    station.model.removeTrack(3);
    station.engine->setFadeOutMs(1000);
    QCOMPARE(lastCue(station.journal, "deck0"), chain);
}

// The deck goes on into its cue at the end of the track: the engine logs the
// end and starts the row with the same signals as playRow, in the same
// order, without loading anything, and cues the row after it.
void AudioEngineTest::takenCueStartsTheRowAsTheEndWould()
{
    Station station(m_folder);
    station.acceptCues();
    station.addRows({"a", "b", "c"});
    station.model.enqueue(2);
    station.engine->playRow(0);
    station.journal.clear();
    station.decks[0]->takeCue();
    const QStringList expected{QStringLiteral("log End of track: a"), QStringLiteral("log Playback queue: playing c"),
                               QStringLiteral("currentRowChanged 2"), QStringLiteral("nowPlaying c"),
                               QStringLiteral("log c")};
    QCOMPARE(station.journal.mid(0, expected.size()), expected);
    QVERIFY(!station.journal.filter(QStringLiteral("source")).size());
    QCOMPARE(station.row(), 2);
    QVERIFY(station.model.playbackQueue().isEmpty());
    QVERIFY(station.model.playedRows().contains(0));
    QVERIFY(station.engine->isPlaying());
    QCOMPARE(lastCue(station.journal, "deck0"), QString());  // the last row: nothing after it

    // The next row's end is the engine's again: it ends the list.
    station.decks[0]->finish();
    QVERIFY(station.log.contains(QStringLiteral("Stop")));
}

// Rows that cannot be played go by on the way, as they would one after the
// other: made current, logged with why, never announced.
void AudioEngineTest::takenCuePassesOverBadRows()
{
    Station station(m_folder);
    station.acceptCues();
    station.addRows({"a", "missing", "b"});
    station.engine->playRow(0);
    QCOMPARE(lastCue(station.journal, "deck0"), QStringLiteral("b.mp3"));
    station.journal.clear();
    station.decks[0]->takeCue();
    const QStringList expected{QStringLiteral("log End of track: a"), QStringLiteral("currentRowChanged 1"),
                               QStringLiteral("log missing"),
                               QStringLiteral("log Playback error: File not found: ") + station.pathOf("missing"),
                               QStringLiteral("currentRowChanged 2"), QStringLiteral("nowPlaying b"),
                               QStringLiteral("log b")};
    QCOMPARE(station.journal.mid(0, expected.size()), expected);
    QVERIFY(!station.journal.contains(QStringLiteral("nowPlaying missing")));
}

// A cued file that the deck cannot open is counted out and the next row that
// can play is cued instead.
void AudioEngineTest::cueThatCannotBeOpenedIsReplaced()
{
    Station station(m_folder);
    station.acceptCues();
    station.addRows({"a", "broken", "c"});
    station.engine->playRow(0);
    QCOMPARE(lastCue(station.journal, "deck0"), QStringLiteral("broken.mp3"));
    station.decks[0]->failCue(QStringLiteral("Invalid data found when processing input"));
    QCOMPARE(lastCue(station.journal, "deck0"), QStringLiteral("c.mp3"));
    station.journal.clear();
    station.decks[0]->takeCue();
    QVERIFY(station.journal.contains(QStringLiteral("log Playback error: Invalid data found when processing input")));
    QCOMPARE(station.row(), 2);
}

// With crossfading on and a track long enough to mix, the cue is the mix:
// the partner deck takes it and becomes the current deck; the track mixed
// out has no end of track.
void AudioEngineTest::mixCueStartsTheRowOnThePartner()
{
    setSettings(crossfading);
    Station station(m_folder);
    station.acceptCues();
    station.addRows({"a", "b", "c"});
    station.engine->playRow(0);
    station.decks[0]->reportDuration(180000);
    QCOMPARE(lastCue(station.journal, "deck0"), QStringLiteral("b.mp3 mix"));
    QCOMPARE(station.decks[0]->cue().fadeInMs, 80);
    QCOMPARE(station.decks[0]->cue().junction.mixPointMs, 2500);

    station.journal.clear();
    station.decks[0]->takeCue(true);
    QCOMPARE(station.row(), 1);
    QVERIFY(station.log.filter(QStringLiteral("End of track")).isEmpty());
    QCOMPARE(station.journal.mid(0, 3), (QStringList{QStringLiteral("currentRowChanged 1"),
                                                     QStringLiteral("nowPlaying b"), QStringLiteral("log b")}));
    // The next cue goes to the deck that now plays.
    station.decks[1]->reportDuration(180000);
    QCOMPARE(lastCue(station.journal, "deck1"), QStringLiteral("c.mp3 mix"));
    // Its positions are the engine's now; the outgoing deck's are not.
    QSignalSpy positions(station.engine.get(), &AudioEngine::positionChanged);
    station.decks[0]->reportPosition(179000);
    station.decks[1]->reportPosition(1000);
    QCOMPARE(positions.size(), 1);
    QCOMPARE(positions.first().first().toLongLong(), 1000);
}

// A cue a deck takes after another row was started is the past: the engine
// does not follow it.
void AudioEngineTest::cueOfAnEarlierRowIsIgnored()
{
    Station station(m_folder);
    station.acceptCues();
    station.addRows({"a", "b", "c"});
    station.engine->playRow(0);
    const DeckCue stale = station.decks[0]->cue();
    station.engine->playRow(2);
    QVERIFY(station.journal.contains(QStringLiteral("deck0 uncue")));
    station.journal.clear();
    emit station.decks[0]->cueTaken(stale.id);
    QCOMPARE(station.row(), 2);
    QVERIFY(station.journal.isEmpty());
}

// ------------------------------------------------------- the track on air

void AudioEngineTest::activationKeepsTheTrackOnAir_data()
{
    QTest::addColumn<int>("otherCurrentRow");
    QTest::addColumn<QString>("followedBy");
    QTest::newRow("a playlist never on air goes on from its first row") << -1 << "x";
    QTest::newRow("one that was on air goes on from its current row") << 2 << "z";
}

// Another playlist made active while a track plays: the track plays on and
// stays the track on air, with no row of the new playlist; at its end the
// new playlist goes on, and its cue is prepared from there.
void AudioEngineTest::activationKeepsTheTrackOnAir()
{
    QFETCH(int, otherCurrentRow);
    QFETCH(QString, followedBy);
    Station station(m_folder);
    station.acceptCues();
    station.addRows({"a", "b", "c"});
    PlaylistModel other;
    for (const QString& title : {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")}) {
        Track track;
        track.title = title;
        track.filePath = station.pathOf(title);
        QFile file(track.filePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        other.appendTrack(track);
    }
    other.setCurrentRow(otherCurrentRow);
    station.engine->playRow(1);
    station.journal.clear();

    station.engine->setModel(&other);
    QCOMPARE(station.row(), -1);
    QCOMPARE(station.engine->onAirRow(), -1);
    QCOMPARE(station.rowTitle(), QStringLiteral("b"));
    QVERIFY(station.engine->isPlaying());
    QVERIFY(station.journal.filter(QStringLiteral("deck0 s")).isEmpty());  // neither stopped nor reloaded
    QCOMPARE(lastCue(station.journal, "deck0"), followedBy + QStringLiteral(".mp3"));

    station.decks[0]->takeCue();
    QCOMPARE(station.rowTitle(), followedBy);
    QCOMPARE(station.engine->model(), &other);
    QCOMPARE(station.engine->onAirRow(), otherCurrentRow < 0 ? 0 : otherCurrentRow);
}

// The deck went on into the old playlist's next row just before it heard
// that another playlist was made active: that row is on air, so it is
// announced and plays on as a track without a row (it is neither cut nor
// stopped); the new playlist goes on after it.
void AudioEngineTest::aCueTakenAsAnotherPlaylistIsMadeActivePlaysOn()
{
    Station station(m_folder);
    station.acceptCues();
    station.addRows({"a", "b", "c"});
    PlaylistModel other;
    Track track;
    track.title = QStringLiteral("x");
    track.filePath = station.pathOf(track.title);
    QFile file(track.filePath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    other.appendTrack(track);
    station.engine->playRow(1);
    const DeckCue oldPlaylistsCue = station.decks[0]->cue();
    QVERIFY(oldPlaylistsCue.isSet());
    station.engine->setModel(&other);
    station.journal.clear();

    station.decks[0]->setPlayingSource(oldPlaylistsCue.source);
    emit station.decks[0]->cueTaken(oldPlaylistsCue.id);
    QVERIFY(station.journal.contains(QStringLiteral("log End of track: b")));
    QVERIFY(station.journal.contains(QStringLiteral("nowPlaying c")));
    QVERIFY(station.journal.filter(QStringLiteral("deck0 stop")).isEmpty());
    QCOMPARE(station.rowTitle(), QStringLiteral("c"));
    QCOMPARE(station.engine->onAirRow(), -1);
    QCOMPARE(station.engine->model(), &other);

    station.decks[0]->takeCue();
    QCOMPARE(station.rowTitle(), QStringLiteral("x"));
    QCOMPARE(station.engine->onAirRow(), 0);
}

// Stop reached the deck just after it went on into its cue, before the
// engine heard of it: the row the cue started is the row Stop stopped. It
// is announced once it plays, and the playlist goes on after it.
void AudioEngineTest::aCueTakenBeforeStopReachedTheDeckIsTheRowStopped()
{
    Station station(m_folder);
    station.acceptCues();
    station.addRows({"a", "b", "c"});
    station.engine->playRow(0);
    const DeckCue cue = station.decks[0]->cue();
    QVERIFY(cue.isSet());
    station.engine->stop();
    station.journal.clear();

    station.decks[0]->setPlayingSource(cue.source);
    station.decks[0]->stop();
    emit station.decks[0]->cueTaken(cue.id);
    QCOMPARE(station.rowTitle(), QStringLiteral("b"));
    QCOMPARE(station.row(), 1);
    QVERIFY(station.journal.filter(QStringLiteral("nowPlaying")).isEmpty());

    station.engine->play();
    QVERIFY(station.journal.contains(QStringLiteral("nowPlaying b")));
    QVERIFY(station.decks[0]->isPlaying());
    QCOMPARE(station.decks[0]->source().fileName(), QStringLiteral("b.mp3"));
    QCOMPARE(lastCue(station.journal, "deck0"), QStringLiteral("c.mp3"));
}

// A fade-out and stop reached the decks just after the automatic mix had
// started the next row on the partner deck, before the engine heard of the
// mix: the fade went to the outgoing track only. The row mixed into fades
// out and stops with it instead of playing on to its end at full level,
// and nothing follows.
void AudioEngineTest::aMixTakenBeforeAFadeOutReachedTheDeckFadesOutToo()
{
    setSettings(crossfading);
    Station station(m_folder);
    station.acceptCues();
    station.addRows({"a", "b", "c"});
    station.engine->playRow(0);
    const DeckCue cue = station.decks[0]->cue();
    QVERIFY(cue.isSet() && cue.mix);
    station.engine->fadeOutAndStop(200);

    station.decks[1]->setPlayingSource(cue.source);
    emit station.decks[1]->cueTaken(cue.id);
    QCOMPARE(station.rowTitle(), QStringLiteral("b"));
    QTRY_VERIFY_WITH_TIMEOUT(!station.decks[0]->isPlaying() && !station.decks[1]->isPlaying(), fadeWaitMs);
    QCOMPARE(station.decks[1]->volume(), 0.0f);
    QTest::qWait(200);
    QVERIFY(!station.decks[0]->isPlaying() && !station.decks[1]->isPlaying());
    QCOMPARE(station.rowTitle(), QStringLiteral("b"));
}

// A stream row's cue did not answer by its junction and the deck ended its
// track without it (the engine was held up and had no other cue to give):
// the row is passed over as a bad row, not tried again on air.
void AudioEngineTest::aRowWhoseCueFailedIsPassedOverAtTheEnd()
{
    Station station(m_folder);
    station.acceptCues();
    station.addRows({"a"});
    station.addStream(QStringLiteral("radio"), QStringLiteral("http://127.0.0.1:9/stream"));
    station.addRows({"c"});
    station.engine->playRow(0);
    QCOMPARE(lastCue(station.journal, "deck0"), QStringLiteral("stream"));
    station.decks[0]->failCue(QStringLiteral("The stream does not answer"));
    station.journal.clear();

    station.decks[0]->finish();
    QCOMPARE(station.rowTitle(), QStringLiteral("c"));
    QVERIFY(station.log.contains(QStringLiteral("Playback error: The stream does not answer")));
    QVERIFY(station.journal.filter(QStringLiteral("source stream")).isEmpty());
    const QStringList rows = station.journal.filter(QStringLiteral("currentRowChanged"));
    QCOMPARE(rows, (QStringList{QStringLiteral("currentRowChanged 1"), QStringLiteral("currentRowChanged 2")}));
}

void AudioEngineTest::editsAfterActivationKeepWhereThePlaylistGoesOn_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("followedBy");
    QTest::newRow("a row put where it goes on from plays first") << "insert next" << "n";
    QTest::newRow("a row put before it") << "insert first" << "z";
    QTest::newRow("a row before it removed") << "remove first" << "z";
}

// The new playlist has no row on air yet, only the row it goes on from:
// edits before the track on air ends move that row with its track.
void AudioEngineTest::editsAfterActivationKeepWhereThePlaylistGoesOn()
{
    QFETCH(QString, edit);
    QFETCH(QString, followedBy);
    Station station(m_folder);
    station.acceptCues();
    station.addRows({"a", "b"});
    PlaylistModel other;
    auto trackOf = [&station](const QString& title) {
        Track track;
        track.title = title;
        track.filePath = station.pathOf(title);
        QFile file(track.filePath);
        file.open(QIODevice::WriteOnly);
        return track;
    };
    for (const QString& title : {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")})
        other.appendTrack(trackOf(title));
    other.setCurrentRow(2);
    station.engine->playRow(1);
    station.engine->setModel(&other);
    QCOMPARE(station.engine->followingRow(), 2);

    if (edit == QLatin1String("insert next"))
        other.insertTrack(station.engine->followingRow(), trackOf(QStringLiteral("n")));
    else if (edit == QLatin1String("insert first"))
        other.insertTrack(0, trackOf(QStringLiteral("n")));
    else
        other.removeTrack(0);
    QCOMPARE(lastCue(station.journal, "deck0"), followedBy + QStringLiteral(".mp3"));
    station.decks[0]->takeCue();
    QCOMPARE(station.rowTitle(), followedBy);
}

void AudioEngineTest::playAfterTheStoppedRowWentPlaysWhatTookItsPlace_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("plays");
    QTest::newRow("cleared and filled anew") << "clear" << "p";
    QTest::newRow("its row removed") << "remove" << "c";
    QTest::newRow("another playlist made active") << "activate" << "p";
    QTest::newRow("paused, its row removed: it goes on") << "pause and remove" << "b";
}

// Play after Stop never brings back a track whose row has gone: the
// playlist goes on from where that row was. A paused track is still on air
// and simply goes on.
void AudioEngineTest::playAfterTheStoppedRowWentPlaysWhatTookItsPlace()
{
    QFETCH(QString, edit);
    QFETCH(QString, plays);
    Station station(m_folder);
    station.addRows({"a", "b", "c"});
    PlaylistModel other;
    station.engine->playRow(1);
    if (edit.startsWith(QLatin1String("pause")))
        station.engine->pause();
    else
        station.engine->stop();
    if (edit == QLatin1String("clear")) {
        station.model.clear();
        station.addRows({"p", "q"});
    } else if (edit.endsWith(QLatin1String("remove"))) {
        station.model.removeTrack(1);
    } else {
        Track track;
        track.title = QStringLiteral("p");
        track.filePath = station.pathOf(QStringLiteral("p"));
        QFile file(track.filePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        other.appendTrack(track);
        station.engine->setModel(&other);
    }
    station.journal.clear();
    station.engine->play();
    QCOMPARE(station.rowTitle(), plays);
    QVERIFY(station.engine->isPlaying());
    QCOMPARE(station.journal.contains(QStringLiteral("deck0 source %1.mp3").arg(plays)), plays != QLatin1String("b"));
}

OV_TEST_MAIN(AudioEngineTest)
#include "tst_audioengine.moc"
