#include "AudioEngine.h"
#include "MusicLibrary.h"
#include "ScriptedStation.h"
#include "TestMain.h"

#include <QPointer>
#include <QSettings>
#include <QSignalSpy>

namespace {

const QString stream = QStringLiteral("http://radio.example:8000/live");

// One relayStateChanged signal as "active source live".
QString relayState(const QList<QVariant>& signal)
{
    return QStringLiteral("%1 %2 %3")
        .arg(signal.at(0).toBool() ? QStringLiteral("active") : QStringLiteral("off"), signal.at(1).toString(),
             signal.at(2).toBool() ? QStringLiteral("live") : QStringLiteral("-"));
}

QStringList relayStates(const QSignalSpy& spy)
{
    QStringList states;
    for (const QList<QVariant>& signal : spy)
        states << relayState(signal);
    return states;
}

// The journal entries after the first one equal to `mark`.
QStringList after(const QStringList& journal, const QString& mark)
{
    const qsizetype at = journal.lastIndexOf(mark);
    return at < 0 ? QStringList() : journal.mid(at + 1);
}

}  // namespace

// The relay on scripted players: the engine's state, its hold on the
// playlist, its retries, its levels and the titles streams announce.
class EngineRelayTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void blankAddressDoesNothing();
    void liveLostAndRetried();
    void stoppingTheRelay_data();
    void stoppingTheRelay();
    void lossResumesOnlyWhatTheRelayPaused_data();
    void lossResumesOnlyWhatTheRelayPaused();
    void crossfadeInterruptedByTheRelay();
    void secondStartStopsTheFirstCompletely();
    void failedConnectionsAndPasswords();
    void volumeLevelsAndTheInternalMix();

    void streamTitles_data();
    void streamTitles();
    void titlesOnlyFromTheStreamOnAir();
    void relayTitles();

private:
    QString m_folder;
};

void EngineRelayTest::initTestCase()
{
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("relay"));
}

void EngineRelayTest::init()
{
    QSettings().clear();
}

void EngineRelayTest::blankAddressDoesNothing()
{
    Station station(m_folder);
    QSignalSpy states(station.engine.get(), &AudioEngine::relayStateChanged);
    station.engine->startRelay(QStringLiteral("   "));
    QVERIFY(!station.engine->isRelaying());
    QCOMPARE(states.count(), 0);
    QVERIFY(station.log.isEmpty());
    QVERIFY(station.relays.isEmpty());
    station.engine->stopRelay();  // nothing to stop
    QCOMPARE(states.count(), 0);
}

// Start while the playlist plays, go live, drop, fall back to the playlist,
// retry every 5 s, go live again.
void EngineRelayTest::liveLostAndRetried()
{
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("b")});
    AudioEngine& engine = *station.engine;
    QSignalSpy states(&engine, &AudioEngine::relayStateChanged);
    engine.playRow(0);
    ScriptedDeck* a = station.decks[0];
    a->reportPosition(42000);

    engine.startRelay(QStringLiteral("  ") + stream + QStringLiteral(" "));
    QVERIFY(engine.isRelaying());
    QVERIFY(!engine.isRelayLive());
    QCOMPARE(engine.relaySource(), stream);
    QCOMPARE(a->playbackState(), QMediaPlayer::PausedState);  // at once, before the stream plays
    ScriptedDeck* relay = station.relay();
    QVERIFY(relay);
    QCOMPARE(relay->source(), QUrl(stream));
    QVERIFY(relay->isPlaying());
    QCOMPARE(station.log.last(), QStringLiteral("Relay: starting ") + stream);

    relay->reportStatus(QMediaPlayer::LoadedMedia);
    QVERIFY(engine.isRelayLive());
    QVERIFY(engine.isOnAir());
    QVERIFY(!engine.isPlaying());
    QCOMPARE(station.log.last(), QStringLiteral("Relay: live"));
    relay->reportStatus(QMediaPlayer::BufferedMedia);  // already live: nothing new
    QCOMPARE(states.count(), 2);

    station.journal.clear();
    relay->reportStatus(QMediaPlayer::EndOfMedia);
    QVERIFY(engine.isRelaying());
    QVERIFY(!engine.isRelayLive());
    QCOMPARE(station.log.last(), QStringLiteral("Relay: stream lost - back to playlist"));
    // The paused track plays on from where it was: no new source, no rewind.
    QVERIFY(a->isPlaying());
    QCOMPARE(a->position(), qint64(42000));
    QVERIFY(station.journal.filter(QStringLiteral("deck0 source")).isEmpty());

    // Reconnecting: the stream is opened afresh and played.
    station.journal.clear();
    // A hang guard: the retry comes within 5.3 s on two busy cores.
    QTRY_VERIFY_WITH_TIMEOUT(station.log.contains(QStringLiteral("Relay: reconnecting...")),
                             12 * AudioEngine::relayRetryMs);
    QCOMPARE(station.journal.filter(QStringLiteral("relay")),
             (QStringList{QStringLiteral("relay stop"), QStringLiteral("relay source "),
                          QStringLiteral("relay source live"), QStringLiteral("relay play")}));
    QVERIFY(engine.isRelaying());

    // An attempt that fails again is another loss, but not of a live stream.
    relay->reportStatus(QMediaPlayer::InvalidMedia);
    QCOMPARE(station.log.filter(QStringLiteral("stream lost")).size(), 1);
    relay->reportStatus(QMediaPlayer::LoadedMedia);
    QVERIFY(engine.isRelayLive());
    QVERIFY(!a->isPlaying());
    QCOMPARE(relayStates(states),
             (QStringList{QStringLiteral("active %1 -").arg(stream), QStringLiteral("active %1 live").arg(stream),
                          QStringLiteral("active %1 -").arg(stream), QStringLiteral("active %1 -").arg(stream),
                          QStringLiteral("active %1 live").arg(stream)}));

    // Live again: no more attempts.
    const int attempts = int(station.log.count(QStringLiteral("Relay: reconnecting...")));
    QTest::qWait(AudioEngine::relayRetryMs + 500);
    QCOMPARE(int(station.log.count(QStringLiteral("Relay: reconnecting..."))), attempts);
}

void EngineRelayTest::stoppingTheRelay_data()
{
    QTest::addColumn<bool>("startNext");
    QTest::addColumn<QString>("playingAfter");
    QTest::newRow("resume") << false << QStringLiteral("a");
    QTest::newRow("next") << true << QStringLiteral("b");
}

void EngineRelayTest::stoppingTheRelay()
{
    QFETCH(bool, startNext);
    QFETCH(QString, playingAfter);
    setSettings({{QStringLiteral("relay/startNextOnStop"), startNext}});
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("b")});
    AudioEngine& engine = *station.engine;
    QSignalSpy states(&engine, &AudioEngine::relayStateChanged);
    engine.playRow(0);
    station.decks[0]->reportPosition(5000);
    engine.startRelay(stream);
    QPointer<ScriptedDeck> relay = station.relay();
    relay->reportStatus(QMediaPlayer::LoadedMedia);

    engine.stopRelay();
    QVERIFY(!engine.isRelaying());
    QVERIFY(!engine.isRelayLive());
    QVERIFY(engine.relaySource().isEmpty());
    QCOMPARE(relayState(states.last()), QStringLiteral("off %1 -").arg(stream));
    QVERIFY(station.log.contains(QStringLiteral("Relay: stopped")));
    QVERIFY(!relay->isPlaying());
    QTRY_VERIFY(relay.isNull());  // deleted later

    QVERIFY(engine.isPlaying());
    QCOMPARE(station.rowTitle(), playingAfter);
    if (!startNext)
        QCOMPARE(station.deckOf(QStringLiteral("a"))->position(), qint64(5000));  // resumed, not restarted
}

void EngineRelayTest::lossResumesOnlyWhatTheRelayPaused_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("playsAfterLoss");
    QTest::addColumn<bool>("playsAfterStop");
    QTest::newRow("a playing track") << QStringLiteral("playing") << true << true;
    QTest::newRow("halted at a STOP row") << QStringLiteral("stop row") << false << false;
    QTest::newRow("paused at a PAUSE row") << QStringLiteral("pause row") << false << false;
    QTest::newRow("idle playlist") << QStringLiteral("idle") << false << false;
    QTest::newRow("stopped during the relay") << QStringLiteral("stopped meanwhile") << false << false;
}

// When the relay is lost, and when it is stopped, the playlist takes over
// with what the relay paused, and nothing else: a track that a STOP or PAUSE
// row halted, or that the operator stopped, stays halted.
void EngineRelayTest::lossResumesOnlyWhatTheRelayPaused()
{
    QFETCH(QString, before);
    QFETCH(bool, playsAfterLoss);
    QFETCH(bool, playsAfterStop);
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("STOP"), QStringLiteral("PAUSE"), QStringLiteral("b")});
    AudioEngine& engine = *station.engine;
    if (before != QLatin1String("idle"))
        engine.playRow(0);
    if (before == QLatin1String("stop row"))
        engine.playRow(1);
    if (before == QLatin1String("pause row"))
        engine.playRow(2);
    const int row = station.row();

    engine.startRelay(stream);
    station.relay()->reportStatus(QMediaPlayer::LoadedMedia);
    if (before == QLatin1String("stopped meanwhile"))
        engine.stop();
    station.journal.clear();

    station.relay()->reportStatus(QMediaPlayer::StalledMedia);
    QCOMPARE(engine.isPlaying(), playsAfterLoss);
    QCOMPARE(station.row(), row);
    // Nothing starts again from its beginning.
    QVERIFY2(station.journal.filter(QStringLiteral("source")).filter(QStringLiteral("deck")).isEmpty(),
             qPrintable(station.journal.join(QLatin1Char('\n'))));

    station.relay()->reportStatus(QMediaPlayer::LoadedMedia);
    engine.stopRelay();
    QCOMPARE(engine.isPlaying(), playsAfterStop);
    QCOMPARE(station.row(), row);
}

// A crossfade that the relay interrupts: both decks pause; when the
// playlist takes over, the incoming track plays on and the outgoing one,
// whose fade was cut short, is let go.
void EngineRelayTest::crossfadeInterruptedByTheRelay()
{
    setSettings(crossfading);
    setSettings({{QStringLiteral("playback/fadeOutMs"), 60000}});
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("b")});
    AudioEngine& engine = *station.engine;
    engine.playRow(0);
    QTRY_COMPARE_WITH_TIMEOUT(station.decks[0]->volume(), 0.8f, fadeWaitMs);  // faded in
    engine.playRow(1);
    ScriptedDeck* a = station.deckOf(QStringLiteral("a"));
    ScriptedDeck* b = station.deckOf(QStringLiteral("b"));
    QVERIFY(a->isPlaying() && b->isPlaying());

    engine.startRelay(stream);
    QVERIFY(a->isPlaying());  // the start pauses the current deck only
    QVERIFY(!b->isPlaying());
    station.relay()->reportStatus(QMediaPlayer::BufferedMedia);
    QCOMPARE(a->playbackState(), QMediaPlayer::PausedState);
    QCOMPARE(b->playbackState(), QMediaPlayer::PausedState);

    station.relay()->reportStatus(QMediaPlayer::EndOfMedia);
    QVERIFY(b->isPlaying());
    QCOMPARE(a->playbackState(), QMediaPlayer::StoppedState);
    engine.stopRelay();
}

// A second start stops the first relay completely, its resume included,
// before the new one begins; the old player's late reports change nothing.
void EngineRelayTest::secondStartStopsTheFirstCompletely()
{
    Station station(m_folder);
    station.addRows({QStringLiteral("a")});
    AudioEngine& engine = *station.engine;
    QSignalSpy states(&engine, &AudioEngine::relayStateChanged);
    engine.playRow(0);
    engine.startRelay(stream);
    QPointer<ScriptedDeck> first = station.relay();
    first->reportStatus(QMediaPlayer::LoadedMedia);
    station.journal.clear();

    const QString other = QStringLiteral("https://other.example/aac");
    engine.startRelay(other);
    QCOMPARE(station.journal.filter(QStringLiteral("log")),
             (QStringList{QStringLiteral("log Relay: stopped"), QStringLiteral("log Relay: starting ") + other}));
    // The first relay's resume ran, then the new start paused the track again.
    QCOMPARE(station.journal.filter(QStringLiteral("deck0")),
             (QStringList{QStringLiteral("deck0 play"), QStringLiteral("deck0 pause")}));
    QCOMPARE(relayStates(states).mid(2),
             (QStringList{QStringLiteral("off %1 -").arg(stream), QStringLiteral("active %1 -").arg(other)}));
    QCOMPARE(engine.relaySource(), other);

    QVERIFY(first);
    const qsizetype linesBefore = station.log.size();
    first->fail(QStringLiteral("late report"));
    QCOMPARE(station.log.size(), linesBefore);
    QCOMPARE(states.count(), 4);
    QTRY_VERIFY(first.isNull());
    engine.stopRelay();
}

// A stream that cannot be reached: the error is logged once per attempt
// with the password masked, and the relay keeps trying.
void EngineRelayTest::failedConnectionsAndPasswords()
{
    Station station(m_folder);
    station.addRows({QStringLiteral("a")});
    AudioEngine& engine = *station.engine;
    QSignalSpy states(&engine, &AudioEngine::relayStateChanged);
    engine.playRow(0);
    const QString secret = QStringLiteral("http://dj:s3cret@radio.example:8000/live");
    engine.startRelay(secret);
    QCOMPARE(engine.relaySource(), secret);  // kept as given, for the player and the settings
    QCOMPARE(engine.relayDisplaySource(), QStringLiteral("http://dj:****@radio.example:8000/live"));
    QCOMPARE(station.log.last(), QStringLiteral("Relay: starting http://dj:****@radio.example:8000/live"));
    QCOMPARE(station.relay()->source(), QUrl::fromUserInput(secret));

    // A player reports one failure twice: as an error and as a status.
    station.relay()->fail(QStringLiteral("Cannot open ") + secret + QStringLiteral(": Connection refused"));
    QCOMPARE(station.log.filter(QStringLiteral("Relay error")),
             QStringList{QStringLiteral("Relay error: Cannot open http://dj:****@radio.example:8000/live: "
                                        "Connection refused")});
    QCOMPARE(states.count(), 2);
    QVERIFY(!station.log.filter(QStringLiteral("stream lost")).size());
    QVERIFY(engine.isPlaying());  // the playlist took over
    QVERIFY(!station.log.join(QLatin1Char('\n')).contains(QStringLiteral("s3cret")));

    // An error without text is a loss without a line.
    // A hang guard: the retry comes within 5.3 s on two busy cores.
    QTRY_VERIFY_WITH_TIMEOUT(station.log.contains(QStringLiteral("Relay: reconnecting...")),
                             12 * AudioEngine::relayRetryMs);
    station.relay()->fail(QString());
    QCOMPARE(station.log.filter(QStringLiteral("Relay error")).size(), 1);
    QCOMPARE(states.count(), 3);
    QVERIFY(engine.isRelaying());

    // Stopped while reconnecting: no attempt follows.
    engine.stopRelay();
    const qsizetype attempts = station.log.count(QStringLiteral("Relay: reconnecting..."));
    QTest::qWait(AudioEngine::relayRetryMs + 500);
    QCOMPARE(station.log.count(QStringLiteral("Relay: reconnecting...")), attempts);
}

// The relay plays at the master volume, unducked; its levels follow the
// volume; only a live relay feeds the internal mix, and while it is live it
// is what the engine has on air.
void EngineRelayTest::volumeLevelsAndTheInternalMix()
{
    setSettings({{QStringLiteral("audio/defaultVolume"), 50}});
    Station station(m_folder);
    station.addRows({QStringLiteral("a")});
    AudioEngine& engine = *station.engine;
    QSignalSpy levels(&engine, &AudioEngine::levels);
    QSignalSpy mix(&engine, &AudioEngine::audioBufferReady);
    engine.playRow(0);
    station.decks[0]->deliverLevel(0.5);
    QCOMPARE(engine.outputLevels().left, 0.25);

    engine.startRelay(stream);
    ScriptedDeck* relay = station.relay();
    QCOMPARE(relay->volume(), 0.5f);
    engine.setDucked(true);
    QCOMPARE(relay->volume(), 0.5f);
    engine.setVolume(80);
    QCOMPARE(relay->volume(), 0.8f);
    QCOMPARE(engine.outputLevels().left, 0.0);  // connecting: the playlist is paused, nothing is on air
    QVERIFY(!engine.isOnAir());

    // Connecting: metered, but not forwarded.
    mix.clear();
    relay->deliverLevel(0.5);
    QCOMPARE(levels.last().at(0).toDouble(), 0.4);
    QCOMPARE(mix.count(), 0);

    relay->reportStatus(QMediaPlayer::LoadedMedia);
    relay->deliverLevel(0.5);
    QCOMPARE(mix.count(), 1);
    QVERIFY(engine.isOnAir());
    const PeakLevels onAir = engine.outputLevels();
    QVERIFY(onAir.valid);
    QCOMPARE(onAir.left, 0.4);
    QCOMPARE(onAir.right, 0.4);
    engine.setVolume(25);  // the next buffer shows it
    relay->deliverLevel(0.5);
    QCOMPARE(levels.last().at(1).toDouble(), 0.125);

    engine.reloadSettings();
    QCOMPARE(relay->volume(), 0.5f);

    relay->reportStatus(QMediaPlayer::StalledMedia);
    relay->deliverLevel(0.5);
    QCOMPARE(mix.count(), 2);  // lost: no longer forwarded
    engine.stopRelay();
}

// ------------------------------------------------------------ stream titles

void EngineRelayTest::streamTitles_data()
{
    QTest::addColumn<QStringList>("titles");   // one metadata report each
    QTest::addColumn<QStringList>("artists");
    QTest::addColumn<QStringList>("announced");

    QTest::newRow("artist and title") << QStringList{QStringLiteral("Song")} << QStringList{QStringLiteral("Band")}
                                      << QStringList{QStringLiteral("Band - Song")};
    QTest::newRow("title holding an artist")
        << QStringList{QStringLiteral("Band - Song")} << QStringList{QStringLiteral("Other")}
        << QStringList{QStringLiteral("Band - Song")};
    QTest::newRow("title alone") << QStringList{QStringLiteral("  Song  ")} << QStringList{QString()}
                                 << QStringList{QStringLiteral("Song")};
    QTest::newRow("artist alone") << QStringList{QString()} << QStringList{QStringLiteral("Band")} << QStringList{};
    QTest::newRow("blank title") << QStringList{QStringLiteral("   ")} << QStringList{QStringLiteral("Band")}
                                 << QStringList{};
    QTest::newRow("same title twice")
        << QStringList{QStringLiteral("Song"), QStringLiteral("Song "), QStringLiteral("Next"), QStringLiteral("Song")}
        << QStringList{QString(), QString(), QString(), QString()}
        << QStringList{QStringLiteral("Song"), QStringLiteral("Next"), QStringLiteral("Song")};
    QTest::newRow("same text, artist apart or in the title")
        << QStringList{QStringLiteral("Song"), QStringLiteral("Band - Song")}
        << QStringList{QStringLiteral("Band"), QString()} << QStringList{QStringLiteral("Band - Song")};
}

void EngineRelayTest::streamTitles()
{
    QFETCH(QStringList, titles);
    QFETCH(QStringList, artists);
    QFETCH(QStringList, announced);
    Station station(m_folder);
    station.addStream(QStringLiteral("radio"), stream);
    QSignalSpy titleSpy(station.engine.get(), &AudioEngine::streamMetadata);
    station.engine->playRow(0);
    for (qsizetype i = 0; i < titles.size(); ++i)
        station.decks[0]->reportMetaData(titles.at(i), artists.at(i));

    QStringList got;
    for (const QList<QVariant>& signal : titleSpy)
        got << signal.at(0).toString();
    QCOMPARE(got, announced);
    QStringList lines;
    for (const QString& title : announced)
        lines << QStringLiteral("Stream metadata: ") + title;
    QCOMPARE(station.log.filter(QStringLiteral("Stream metadata")), lines);
}

// Only the stream row being played announces titles; starting it again
// announces its title again.
void EngineRelayTest::titlesOnlyFromTheStreamOnAir()
{
    setSettings(crossfading);
    Station station(m_folder);
    station.addStream(QStringLiteral("radio"), stream);
    station.addRows({QStringLiteral("a")});
    AudioEngine& engine = *station.engine;
    QSignalSpy titles(&engine, &AudioEngine::streamMetadata);

    engine.playRow(1);  // a file row
    station.decks[0]->reportMetaData(QStringLiteral("Tagged"), QStringLiteral("Band"));
    QCOMPARE(titles.count(), 0);

    engine.playRow(0);  // the stream, crossfading onto the other deck
    QCOMPARE(engine.currentTrack().isStream, true);
    ScriptedDeck* outgoing = station.deckOf(QStringLiteral("a"));
    ScriptedDeck* streamDeck = outgoing == station.decks[0] ? station.decks[1] : station.decks[0];
    outgoing->reportMetaData(QStringLiteral("From the outgoing deck"));
    QCOMPARE(titles.count(), 0);
    streamDeck->reportMetaData(QStringLiteral("Song"));
    QCOMPARE(titles.count(), 1);

    engine.playRow(0);  // started again, back on the first deck: the same title is news again
    QCOMPARE(station.decks[0]->source(), QUrl(stream));
    station.decks[0]->reportMetaData(QStringLiteral("Song"));
    QCOMPARE(titles.count(), 2);
}

// A live relay announces its stream's titles like a stream row; a relay that
// is only connecting announces nothing, and a reconnected one announces its
// title again.
void EngineRelayTest::relayTitles()
{
    Station station(m_folder);
    AudioEngine& engine = *station.engine;
    QSignalSpy titles(&engine, &AudioEngine::streamMetadata);
    engine.startRelay(stream);
    ScriptedDeck* relay = station.relay();
    relay->reportMetaData(QStringLiteral("Early"), QStringLiteral("Band"));
    QCOMPARE(titles.count(), 0);

    relay->reportStatus(QMediaPlayer::LoadedMedia);  // announced as it goes live
    relay->reportMetaData(QStringLiteral("Early"), QStringLiteral("Band"));
    relay->reportMetaData(QStringLiteral("Later"), QStringLiteral("Band"));
    relay->reportStatus(QMediaPlayer::StalledMedia);
    relay->reportStatus(QMediaPlayer::BufferedMedia);
    QStringList got;
    for (const QList<QVariant>& signal : titles)
        got << signal.at(0).toString();
    QCOMPARE(got, (QStringList{QStringLiteral("Band - Early"), QStringLiteral("Band - Later"),
                               QStringLiteral("Band - Later")}));
    engine.stopRelay();
}

OV_TEST_MAIN(EngineRelayTest)
#include "tst_enginerelay.moc"
