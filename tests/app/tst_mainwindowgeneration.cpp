#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "AutoIntroDialog.h"
#include "AutoIntroRules.h"
#include "GenerationFixtures.h"
#include "LibraryTestDatabase.h"
#include "MainWindowTestAccess.h"
#include "ModalDriver.h"
#include "MusicLibrary.h"
#include "PlaylistGeneratorDialog.h"
#include "PlaylistModel.h"
#include "SqlStatementCounter.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "TrackParams.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>

using namespace LibraryTestDatabase;

namespace {

Track row(const QString& name, const QString& category = QStringLiteral("Music"))
{
    Track track;
    track.filePath = QStringLiteral("/music/%1.mp3").arg(name);
    track.artist = QStringLiteral("Artist ") + name;
    track.title = name;
    track.category = category;
    track.durationMs = 180000;
    return track;
}

Track stopRow()
{
    Track track;
    track.isCommand = true;
    track.title = QStringLiteral("STOP");
    return track;
}

Track streamRow()
{
    Track track;
    track.isStream = true;
    track.filePath = QStringLiteral("http://radio.example/live");
    track.title = track.filePath;
    return track;
}

QStringList autoIntroLines(MainWindowTestAccess& w)
{
    return w.logTexts().filter(QStringLiteral("Auto Intro"));
}

}  // namespace

class MainWindowGenerationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void insertionGuards_data();
    void insertionGuards();
    void theInsertedRowAndItsOverride_data();
    void theInsertedRowAndItsOverride();
    void theTrackOnAirIsThePreviousType();
    void tracksStartedTogetherGetOneJingle();
    void theAutoIntroWindowFromTheMenu();
    void generatedTracksGoToTheViewedPlaylist();

private:
    AutoIntroRule stationId() const;

    QString m_jingle;
};

void MainWindowGenerationTest::initTestCase()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("generation-window"));
    m_jingle = AudioFixtures::tone(folder + QStringLiteral("/Station - Ident.mp3"), 880, 1.0);
    QVERIFY(!m_jingle.isEmpty());
}

void MainWindowGenerationTest::init()
{
    startFresh(QStringLiteral("mainwindowgeneration-") + QTest::currentTestFunction() + QTest::currentDataTag());
    QVERIFY(MusicLibrary::initialize());
    QSettings settings;
    settings.clear();
    // No sound in these tests: the engine finds no output it may use.
    settings.setValue(QStringLiteral("audio/outputDevice"), QStringLiteral("no such output"));
}

AutoIntroRule MainWindowGenerationTest::stationId() const
{
    AutoIntroRule rule;
    rule.name = QStringLiteral("Station ID");
    rule.sources = {m_jingle};
    rule.positionSecs = 8.5;
    return rule;
}

void MainWindowGenerationTest::insertionGuards_data()
{
    QTest::addColumn<bool>("switchedOn");
    QTest::addColumn<QString>("onAirCategory");  // of row 0
    QTest::addColumn<QString>("next");            // row 1: "music", "stop", "stream", or "none"
    QTest::addColumn<bool>("inserted");

    QTest::newRow("music after music") << true << "Music" << "music" << true;
    QTest::newRow("switched off") << false << "Music" << "music" << false;
    QTest::newRow("last row on air") << true << "Music" << "none" << false;
    QTest::newRow("STOP next") << true << "Music" << "stop" << false;
    QTest::newRow("stream next") << true << "Music" << "stream" << false;
    QTest::newRow("jingle on air") << true << "Jingle" << "music" << false;
    QTest::newRow("lower-case jingle on air") << true << "jingle" << "music" << true;
}

// A row is passed over without a word, and before its stored parameters
// are read, when the switch is off, there is no next row, the next row is a
// STOP or a stream, or a jingle is on air.
void MainWindowGenerationTest::insertionGuards()
{
    QFETCH(bool, switchedOn);
    QFETCH(QString, onAirCategory);
    QFETCH(QString, next);
    QFETCH(bool, inserted);
    storeAutoIntro(switchedOn, {stationId()});

    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* onAir = w.activePlaylist();
    onAir->appendTrack(row(QStringLiteral("on air"), onAirCategory));
    if (next == QLatin1String("music"))
        onAir->appendTrack(row(QStringLiteral("next")));
    else if (next == QLatin1String("stop"))
        onAir->appendTrack(stopRow());
    else if (next == QLatin1String("stream"))
        onAir->appendTrack(streamRow());
    const int rowsBefore = onAir->rowCount();

    SqlStatementCounter statements(MusicLibrary::database());
    QVERIFY(statements.isValid());
    window.maybeInsertAutoIntro(1);

    QCOMPARE(onAir->rowCount(), rowsBefore + (inserted ? 1 : 0));
    QCOMPARE(autoIntroLines(w).size(), inserted ? 1 : 0);
    QCOMPARE(storedAutoIntro().rules.first().lastUsed.isValid(), inserted);
    if (!inserted)
        QCOMPARE(statements.count(), 0);
}

void MainWindowGenerationTest::theInsertedRowAndItsOverride_data()
{
    QTest::addColumn<int>("valueType");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("introMs");
    QTest::addColumn<int>("fadeInMs");
    QTest::addColumn<int>("mixPointMs");  // -1: no override

    QTest::newRow("8.5 seconds") << int(AutoIntroRule::FixedSeconds) << 8.5 << 0 << -1 << 8500;
    QTest::newRow("fraction of a millisecond dropped") << int(AutoIntroRule::FixedSeconds) << 2.0004 << 0 << -1
                                                       << 2000;
    QTest::newRow("0 seconds") << int(AutoIntroRule::FixedSeconds) << 0.0 << 0 << -1 << -1;
    QTest::newRow("the music's intro mark") << int(AutoIntroRule::IntroMark) << 3.0 << 12250 << -1 << 12250;
    QTest::newRow("no fade-in: the seconds") << int(AutoIntroRule::FadeInLength) << 2.0 << 12250 << -1 << 2000;
}

// The jingle goes straight after the row on air with the music's mix point
// from the rule; the rule's last use is stored and the insertion logged.
void MainWindowGenerationTest::theInsertedRowAndItsOverride()
{
    QFETCH(int, valueType);
    QFETCH(double, seconds);
    QFETCH(int, introMs);
    QFETCH(int, fadeInMs);
    QFETCH(int, mixPointMs);
    AutoIntroRule rule = stationId();
    rule.posValue = valueType;
    rule.positionSecs = seconds;
    // The rule's tag test sees the tags stored for the music's file.
    rule.mustTags = {QStringLiteral("Summer")};
    storeAutoIntro(true, {rule});
    const Track music = row(QStringLiteral("next"));
    TrackParams params;
    params.intro = introMs;
    params.fadeIn = fadeInMs;
    params.tags = {QStringLiteral("summer")};
    TrackParams::save(music.filePath, params);

    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* onAir = w.activePlaylist();
    onAir->appendTrack(row(QStringLiteral("on air")));
    onAir->appendTrack(music);
    onAir->appendTrack(row(QStringLiteral("later")));
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    window.maybeInsertAutoIntro(1);

    QCOMPARE(onAir->rowCount(), 4);
    const Track jingle = onAir->tracks().at(1);
    QCOMPARE(jingle.filePath, m_jingle);
    QCOMPARE(jingle.artist, QStringLiteral("Station"));
    QCOMPARE(jingle.title, QStringLiteral("Ident"));
    QCOMPARE(jingle.category, QStringLiteral("Jingle"));
    QVERIFY(!jingle.isStream && !jingle.isCommand);
    QVERIFY(jingle.tags.isEmpty());
    QCOMPARE(onAir->tracks().at(2).filePath, music.filePath);
    // The playlist's own copy of the music keeps no tags.
    QVERIFY(onAir->tracks().at(2).tags.isEmpty());
    QCOMPARE(onAir->segueOverride(1), (SegueOverride{mixPointMs, -1}));
    QVERIFY(!onAir->segueOverride(0).isSet());
    QVERIFY(!onAir->segueOverride(2).isSet());
    QCOMPARE(autoIntroLines(w), QStringList{"Auto Intro (Station ID): Station - Ident.mp3"});
    const QDateTime used = storedAutoIntro().rules.first().lastUsed;
    QVERIFY(used >= before && used <= QDateTime::currentDateTime());

    // The music behind the jingle gets no second one when the jingle starts.
    window.maybeInsertAutoIntro(2);
    QCOMPARE(onAir->rowCount(), 4);
}

// The check after a track start sees that track's category as the type
// played before the next row.
void MainWindowGenerationTest::theTrackOnAirIsThePreviousType()
{
    AutoIntroRule rule = stationId();
    rule.skipAfterTypes = {QStringLiteral("Commercial")};
    storeAutoIntro(true, {rule});
    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* onAir = w.activePlaylist();
    onAir->appendTrack(row(QStringLiteral("first")));
    onAir->appendTrack(row(QStringLiteral("second")));

    // Nothing is on air in the engine, so the row checked is row 0.
    bool checked = false;
    emit w.engine()->nowPlaying(row(QStringLiteral("advert"), QStringLiteral("commercial")));
    QTimer::singleShot(0, this, [&checked] { checked = true; });
    QTRY_VERIFY(checked);
    QCOMPARE(onAir->rowCount(), 2);

    emit w.engine()->nowPlaying(row(QStringLiteral("song")));
    QTRY_COMPARE(onAir->rowCount(), 3);
    QCOMPARE(onAir->tracks().at(0).category, QStringLiteral("Jingle"));
}

// The engine announces several tracks in one go when it catches up with
// rows the air played while the window was held up: the next row still gets
// one jingle at most, not one per announced track in front of each other.
void MainWindowGenerationTest::tracksStartedTogetherGetOneJingle()
{
    storeAutoIntro(true, {stationId()});
    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* onAir = w.activePlaylist();
    onAir->appendTrack(row(QStringLiteral("first")));
    onAir->appendTrack(row(QStringLiteral("second")));

    emit w.engine()->nowPlaying(row(QStringLiteral("jingle played"), QStringLiteral("Jingle")));
    emit w.engine()->nowPlaying(row(QStringLiteral("song played")));
    emit w.engine()->nowPlaying(row(QStringLiteral("another song played")));
    QTRY_COMPARE(onAir->rowCount(), 3);
    QTest::qWait(50);
    QCOMPARE(onAir->rowCount(), 3);
    QCOMPARE(onAir->tracks().at(0).category, QStringLiteral("Jingle"));
    QCOMPARE(onAir->tracks().at(1).title, QStringLiteral("first"));
    QCOMPARE(autoIntroLines(w).size(), 1);

    // The next start gets a check of its own again.
    onAir->removeTrack(0);
    emit w.engine()->nowPlaying(row(QStringLiteral("later song")));
    QTRY_COMPARE(onAir->rowCount(), 3);
}

// OK in the window reloads the main window's rules and logs the switch;
// Cancel does neither. A jingle inserted while the window is open keeps its
// last use through the window's OK.
void MainWindowGenerationTest::theAutoIntroWindowFromTheMenu()
{
    storeAutoIntro(false, {stationId()});
    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* onAir = w.activePlaylist();
    onAir->appendTrack(row(QStringLiteral("on air")));
    onAir->appendTrack(row(QStringLiteral("next")));
    QAction* entry = w.menuEntry(QStringLiteral("Auto Intro..."));
    QVERIFY(entry && entry->isEnabled());

    ModalDriver::whenShown<AutoIntroDialog>([](AutoIntroDialog* dialog) {
        dialog->enableCheck()->setChecked(true);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    entry->trigger();
    QVERIFY(autoIntroLines(w).isEmpty());
    window.maybeInsertAutoIntro(1);
    QCOMPARE(onAir->rowCount(), 2);

    ModalDriver::whenShown<AutoIntroDialog>([](AutoIntroDialog* dialog) {
        dialog->enableCheck()->setChecked(true);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    entry->trigger();
    QCOMPARE(w.logTexts().first(), QStringLiteral("Auto Intro: enabled"));
    QVERIFY(window.findChildren<AutoIntroDialog*>().isEmpty());

    // The switch is on for the station at once.
    window.maybeInsertAutoIntro(1);
    QCOMPARE(onAir->rowCount(), 3);

    // Opened again over a rule last used a day ago: a jingle goes in while
    // the window is open, then the operator switches the feature off.
    onAir->appendTrack(row(QStringLiteral("third")));
    AutoIntroRule usedLongAgo = stationId();
    usedLongAgo.lastUsed = QDateTime::currentDateTime().addDays(-1);
    storeAutoIntro(true, {usedLongAgo});
    ModalDriver::whenShown<AutoIntroDialog>([&window](AutoIntroDialog* dialog) {
        window.maybeInsertAutoIntro(3);
        dialog->enableCheck()->setChecked(false);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    entry->trigger();
    QCOMPARE(onAir->rowCount(), 5);
    QCOMPARE(w.logTexts().first(), QStringLiteral("Auto Intro: disabled"));
    const AutoIntroRules after = storedAutoIntro();
    QVERIFY(!after.enabled);
    QVERIFY(after.rules.first().lastUsed > usedLongAgo.lastUsed.addSecs(3600));
}

void MainWindowGenerationTest::generatedTracksGoToTheViewedPlaylist()
{
    MusicLibrary library;
    library.open(QStringLiteral("Rotation"));
    for (const QString& name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
        library.addTrack(makeTrack(QStringLiteral("Artist ") + name, name, QStringLiteral("/music/%1.mp3").arg(name),
                                   2001, 240000));

    MainWindow window;
    MainWindowTestAccess w(window);
    window.switchToPlaylist(1);
    PlaylistModel* viewed = w.viewedPlaylist();
    QVERIFY(viewed != w.activePlaylist());
    viewed->appendTrack(row(QStringLiteral("already there")));
    QAction* entry = w.menuEntry(QStringLiteral("Playlist Generator..."));
    QVERIFY(entry && entry->isEnabled());

    ModalDriver::whenShown<PlaylistGeneratorDialog>([](PlaylistGeneratorDialog* dialog) {
        QVERIFY(dialog->isModal());
        dialog->findChild<QSpinBox*>(QStringLiteral("hoursSpin"))->setValue(0);
        dialog->findChild<QSpinBox*>(QStringLiteral("minutesSpin"))->setValue(12);
        dialog->findChild<QPushButton*>(QStringLiteral("generateButton"))->click();
    });
    entry->trigger();

    QCOMPARE(viewed->rowCount(), 4);
    QCOMPARE(viewed->tracks().at(0).title, QStringLiteral("already there"));
    for (int r = 1; r < 4; ++r)
        QVERIFY(viewed->tracks().at(r).filePath.startsWith(QLatin1String("/music/")));
    QCOMPARE(w.activePlaylist()->rowCount(), 0);
    QCOMPARE(w.logTexts().first(), QStringLiteral("Generated 3 tracks"));
    QVERIFY(window.findChildren<PlaylistGeneratorDialog*>().isEmpty());
}

OV_TEST_MAIN(MainWindowGenerationTest)
#include "tst_mainwindowgeneration.moc"
