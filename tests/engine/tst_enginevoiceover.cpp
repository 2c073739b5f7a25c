#include "AudioEngine.h"
#include "MusicLibrary.h"
#include "ScriptedStation.h"
#include "TestMain.h"
#include "TrackParams.h"
#include "Voiceovers.h"

#include <QDir>
#include <QSettings>
#include <QSignalSpy>

namespace {

void touch(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.close();
}

VoiceoverParams voiceoverAt(qint64 ins, const QString& source, int position = VoiceoverParams::StartAtMark)
{
    VoiceoverParams voiceover;
    voiceover.ins = ins;
    voiceover.source = source;
    voiceover.position = position;
    return voiceover;
}

void giveVoiceover(const QString& trackPath, const VoiceoverParams& voiceover)
{
    TrackParams params;
    params.voiceover = voiceover;
    TrackParams::save(trackPath, params);
}

}  // namespace

// Voiceovers and ducking on scripted players: when a voiceover is armed,
// where it starts, what ends it, at which level it plays, and the decks'
// level under a live input.
class EngineVoiceoverTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void arming_data();
    void arming();
    void startPosition_data();
    void startPosition();
    void sameVoiceoverFileOnTheNextTrack();
    void whatEndsAVoiceover();
    void voiceoverLevel_data();
    void voiceoverLevel();

    void ducking();

private:
    QString m_folder;
    QString m_voiceoverFile;
    QString m_voiceoverFolder;
};

void EngineVoiceoverTest::initTestCase()
{
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("voiceover"));
    m_voiceoverFile = m_folder + QStringLiteral("/station-id.mp3");
    touch(m_voiceoverFile);
    m_voiceoverFolder = m_folder + QStringLiteral("/inserts");
    QVERIFY(QDir().mkpath(m_voiceoverFolder));
    touch(m_voiceoverFolder + QStringLiteral("/notes.txt"));
    touch(m_voiceoverFolder + QStringLiteral("/weather.wav"));
}

void EngineVoiceoverTest::init()
{
    QSettings().clear();
}

void EngineVoiceoverTest::arming_data()
{
    QTest::addColumn<QString>("row");  // "music", "stream" or "command"
    QTest::addColumn<qint64>("ins");
    QTest::addColumn<QString>("source");  // "file", "folder" or "missing"
    QTest::addColumn<int>("probability");
    QTest::addColumn<int>("lastDayFromToday");  // notAfter; 1000 = none
    QTest::addColumn<bool>("engineSwitch");
    QTest::addColumn<bool>("stationSetting");
    QTest::addColumn<QString>("armed");  // the file name armed, empty when none

    const QString music = QStringLiteral("music");
    const QString file = QStringLiteral("file");
    const QString id = QStringLiteral("station-id.mp3");
    QTest::newRow("always") << music << qint64(30000) << file << 100 << 1000 << true << true << id;
    QTest::newRow("never") << music << qint64(30000) << file << 0 << 1000 << true << true << QString();
    QTest::newRow("last day today") << music << qint64(30000) << file << 100 << 0 << true << true << id;
    QTest::newRow("last day yesterday") << music << qint64(30000) << file << 100 << -1 << true << true << QString();
    QTest::newRow("engine switch off") << music << qint64(30000) << file << 100 << 1000 << false << true << QString();
    QTest::newRow("station setting off") << music << qint64(30000) << file << 100 << 1000 << true << false
                                         << QString();
    QTest::newRow("no mark") << music << qint64(0) << file << 100 << 1000 << true << true << QString();
    QTest::newRow("source gone") << music << qint64(30000) << QStringLiteral("missing") << 100 << 1000 << true
                                 << true << QString();
    QTest::newRow("picked from a folder") << music << qint64(30000) << QStringLiteral("folder") << 100 << 1000
                                          << true << true << QStringLiteral("weather.wav");
    QTest::newRow("stream row") << QStringLiteral("stream") << qint64(30000) << file << 100 << 1000 << true << true
                                << QString();
    QTest::newRow("command row") << QStringLiteral("command") << qint64(30000) << file << 100 << 1000 << true << true
                                 << QString();
}

void EngineVoiceoverTest::arming()
{
    QFETCH(QString, row);
    QFETCH(qint64, ins);
    QFETCH(QString, source);
    QFETCH(int, probability);
    QFETCH(int, lastDayFromToday);
    QFETCH(bool, engineSwitch);
    QFETCH(bool, stationSetting);
    QFETCH(QString, armed);

    Voiceovers::setEnabled(stationSetting);
    Station station(m_folder);
    station.engine->setVoiceoverEnabled(engineSwitch);
    const QString streamUrl = QStringLiteral("http://radio.example/live");
    if (row == QLatin1String("stream"))
        station.addStream(QStringLiteral("radio"), streamUrl);
    else
        station.addRows({row == QLatin1String("command") ? QStringLiteral("JINGLE") : QStringLiteral("song")});

    VoiceoverParams voiceover = voiceoverAt(
        ins, source == QLatin1String("file")     ? m_voiceoverFile
             : source == QLatin1String("folder") ? m_voiceoverFolder
                                                 : m_folder + QStringLiteral("/gone.mp3"));
    voiceover.probability = probability;
    if (lastDayFromToday != 1000)
        voiceover.notAfter = QDate::currentDate().addDays(lastDayFromToday);
    // Every row kind gets the same voiceover under its own path.
    giveVoiceover(station.pathOf(QStringLiteral("song")), voiceover);
    giveVoiceover(streamUrl, voiceover);
    giveVoiceover(QString(), voiceover);

    station.engine->playRow(0);
    const QStringList lines = station.log.filter(QStringLiteral("Voiceover armed"));
    if (armed.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(station.voiceoverPlayersMade, 0);
        station.decks[0]->reportPosition(40000);
        QVERIFY(!station.engine->voiceoverPlaying());
        return;
    }
    QCOMPARE(lines, QStringList{QStringLiteral("Voiceover armed: ") + armed});
    QCOMPARE(station.voiceover->source().fileName(), armed);
    // Armed after the row is announced as current and before it is now playing.
    const qsizetype armedAt = station.journal.indexOf(QStringLiteral("log Voiceover armed: ") + armed);
    QVERIFY(armedAt > station.journal.indexOf(QStringLiteral("currentRowChanged 0")));
    QVERIFY(armedAt < station.journal.indexOf(QStringLiteral("nowPlaying song")));
}

void EngineVoiceoverTest::startPosition_data()
{
    QTest::addColumn<qint64>("ins");
    QTest::addColumn<int>("position");
    QTest::addColumn<qint64>("voiceoverMs");  // its length, once known
    QTest::addColumn<qint64>("startsAt");     // where the track's positions start it

    QTest::newRow("begins at the mark") << qint64(30000) << int(VoiceoverParams::StartAtMark) << qint64(8000)
                                        << qint64(30000);
    QTest::newRow("ends at the mark") << qint64(30000) << int(VoiceoverParams::EndAtMark) << qint64(8000)
                                      << qint64(22000);
    QTest::newRow("longer than its mark") << qint64(5000) << int(VoiceoverParams::EndAtMark) << qint64(7000)
                                          << qint64(0);
}

// The voiceover starts at the first position of the track at or past its
// start; a voiceover that ends at the mark starts earlier once its length
// is known.
void EngineVoiceoverTest::startPosition()
{
    QFETCH(qint64, ins);
    QFETCH(int, position);
    QFETCH(qint64, voiceoverMs);
    QFETCH(qint64, startsAt);

    Station station(m_folder);
    station.addRows({QStringLiteral("song")});
    giveVoiceover(station.pathOf(QStringLiteral("song")), voiceoverAt(ins, m_voiceoverFile, position));
    station.engine->playRow(0);
    ScriptedDeck* deck = station.decks[0];
    ScriptedDeck* voiceover = station.voiceover;
    QVERIFY(voiceover);

    // Until its length is known, the voiceover counts from the mark itself.
    deck->reportPosition(ins - 100);
    QVERIFY(!voiceover->isPlaying());
    voiceover->reportDuration(voiceoverMs);
    if (startsAt > 0) {
        deck->reportPosition(startsAt - 10);
        QVERIFY(!voiceover->isPlaying());
    }

    station.journal.clear();
    deck->reportPosition(startsAt + 10);
    QVERIFY(station.engine->voiceoverPlaying());
    QCOMPARE(station.journal,
             (QStringList{QStringLiteral("voiceover play"), QStringLiteral("log Voiceover: station-id.mp3")}));

    // Started once: later positions and a late length change nothing.
    voiceover->reportDuration(1000);
    deck->reportPosition(startsAt + 500);
    QCOMPARE(station.log.filter(QStringLiteral("Voiceover:")).size(), 1);
}

// The same insert over the next track: its player already knows the length
// and reports no change of it, yet the start still moves.
void EngineVoiceoverTest::sameVoiceoverFileOnTheNextTrack()
{
    Station station(m_folder);
    station.addRows({QStringLiteral("first"), QStringLiteral("second")});
    const VoiceoverParams endingAtTheMark = voiceoverAt(30000, m_voiceoverFile, VoiceoverParams::EndAtMark);
    giveVoiceover(station.pathOf(QStringLiteral("first")), endingAtTheMark);
    giveVoiceover(station.pathOf(QStringLiteral("second")), endingAtTheMark);
    station.engine->playRow(0);
    station.voiceover->reportDuration(8000);

    station.engine->playRow(1);
    QCOMPARE(station.voiceoverPlayersMade, 1);
    station.decks[0]->reportPosition(22010);
    QVERIFY(station.engine->voiceoverPlaying());
}

// The next row cuts a voiceover off at once, and drops one that was armed
// but not reached; stop() does both; pausing leaves it alone; a paused track
// does not start its voiceover.
void EngineVoiceoverTest::whatEndsAVoiceover()
{
    Station station(m_folder);
    station.addRows({QStringLiteral("intro"), QStringLiteral("plain"), QStringLiteral("outro")});
    giveVoiceover(station.pathOf(QStringLiteral("intro")), voiceoverAt(1000, m_voiceoverFile));
    giveVoiceover(station.pathOf(QStringLiteral("outro")), voiceoverAt(1000, m_voiceoverFile));
    AudioEngine& engine = *station.engine;
    ScriptedDeck* deck = station.decks[0];

    engine.playRow(0);
    deck->reportPosition(1200);
    QVERIFY(engine.voiceoverPlaying());
    engine.pause();
    QVERIFY(engine.voiceoverPlaying());
    engine.play();

    station.journal.clear();
    engine.playRow(1);  // no voiceover of its own
    QVERIFY(!engine.voiceoverPlaying());
    QVERIFY(station.journal.indexOf(QStringLiteral("voiceover stop"))
            < station.journal.indexOf(QStringLiteral("nowPlaying plain")));
    deck->reportPosition(1200);
    QVERIFY(!engine.voiceoverPlaying());

    // Armed, then the track pauses before the mark: a seek past it while
    // paused waits for the music.
    engine.playRow(2);
    engine.pause();
    deck->reportPosition(5000);
    QVERIFY(!engine.voiceoverPlaying());
    engine.play();
    deck->reportPosition(5100);
    QVERIFY(engine.voiceoverPlaying());
    engine.stop();
    QVERIFY(!engine.voiceoverPlaying());

    // Stopped before the mark: disarmed.
    engine.playRow(2);
    engine.stop();
    engine.play();
    deck->reportPosition(2000);
    QCOMPARE(station.log.filter(QStringLiteral("Voiceover:")).size(), 2);
}

void EngineVoiceoverTest::voiceoverLevel_data()
{
    QTest::addColumn<double>("level");
    QTest::addColumn<float>("volume");
    QTest::newRow("twice full scale at most") << 2.5 << 2.0f;
    QTest::newRow("louder than the file") << 1.5 << 1.5f;
    QTest::newRow("its own level") << 0.5 << 0.5f;
    QTest::newRow("never negative") << -1.0 << 0.0f;
}

// The voiceover plays at its own level: not under the master volume, not
// ducked.
void EngineVoiceoverTest::voiceoverLevel()
{
    QFETCH(double, level);
    QFETCH(float, volume);
    setSettings({{QStringLiteral("audio/defaultVolume"), 50}});
    Station station(m_folder);
    station.addRows({QStringLiteral("song")});
    VoiceoverParams voiceover = voiceoverAt(1000, m_voiceoverFile);
    voiceover.level = level;
    giveVoiceover(station.pathOf(QStringLiteral("song")), voiceover);
    station.engine->setDucked(true);
    station.engine->playRow(0);
    QCOMPARE(station.voiceover->volume(), volume);
    station.decks[0]->reportPosition(1000);
    QVERIFY(station.engine->voiceoverPlaying());
    QCOMPARE(station.voiceover->volume(), volume);
}

void EngineVoiceoverTest::ducking()
{
    setSettings(crossfading);
    setSettings({{QStringLiteral("audio/defaultVolume"), 80}});
    Station station(m_folder);
    station.addRows({QStringLiteral("a"), QStringLiteral("b")});
    AudioEngine& engine = *station.engine;
    QSignalSpy levels(&engine, &AudioEngine::levels);
    engine.playRow(0);
    ScriptedDeck* a = station.decks[0];
    QTRY_COMPARE_WITH_TIMEOUT(a->volume(), 0.8f, fadeWaitMs);

    engine.setDucked(true);
    QVERIFY(engine.isDucked());
    QCOMPARE(a->volume(), 0.16f);
    const int changes = a->volumeChanges;
    engine.setDucked(true);  // no change the second time
    QCOMPARE(a->volumeChanges, changes);

    // The meters, and the level the auto-mix sees, drop by the same factor.
    a->deliverLevel(1.0);
    QVERIFY(std::abs(levels.last().at(0).toDouble() - 0.16) < 1e-6);
    QVERIFY(std::abs(engine.outputLevels().left - 0.16) < 1e-6);

    // A fade keeps its steps and is ducked on every tick.
    engine.playRow(1);
    ScriptedDeck* b = station.decks[1];
    QTRY_COMPARE_WITH_TIMEOUT(b->volume(), 0.16f, fadeWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!a->isPlaying(), fadeWaitMs);

    // Neither stop, a new row nor reloading the settings undoes ducking.
    engine.stop();
    engine.reloadSettings();
    engine.playRow(0);  // on the deck that is current now, b's
    QTRY_COMPARE_WITH_TIMEOUT(b->volume(), 0.16f, fadeWaitMs);
    QCOMPARE(b->source().fileName(), QStringLiteral("a.mp3"));

    engine.setDucked(false);
    QCOMPARE(b->volume(), 0.8f);
}

OV_TEST_MAIN(EngineVoiceoverTest)
#include "tst_enginevoiceover.moc"
