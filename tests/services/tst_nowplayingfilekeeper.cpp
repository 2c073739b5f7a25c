#include "NowPlayingFile.h"
#include "NowPlayingFileKeeper.h"
#include "TestMain.h"
#include "Track.h"

#include <QFile>
#include <QSettings>

namespace {

// A hang guard: the stopped text, due once a stop has had its time, comes
// within 1.6 s on two cores busy with other work.
constexpr int stoppedGuardMs = 12 * NowPlayingFileKeeper::settleMs;

Track track(const QString& artist, const QString& title)
{
    Track t;
    t.artist = artist;
    t.title = title;
    return t;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

}  // namespace

// The now-playing file as the air changes: the track's line while it
// plays, the "when stopped" text once playback has really stopped (not in
// the moment between two tracks), and the line again when playing resumes.
class NowPlayingFileKeeperTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void theStoppedTextGoesOutAsTyped();
    void aStopCountsOnceItLasts_data();
    void aStopCountsOnceItLasts();
    void playingAgainBringsTheLineBack();
    void aRowStartedAfterAStopWaitsForItsOwnLine();
    void aDisabledFileIsLeftAlone();

private:
    QString m_path;
    bool m_onAir = false;
    NowPlayingFileKeeper::OnAirProbe probe()
    {
        return [this] { return m_onAir; };
    }
};

void NowPlayingFileKeeperTest::init()
{
    m_path = TestEnvironment::makeFolder(QStringLiteral("keeper-%1").arg(QTest::currentTestFunction()))
             + "/nowplaying.txt";
    QFile::remove(m_path);
    m_onAir = false;
    NowPlayingFile settings;
    settings.enabled = true;
    settings.path = m_path;
    settings.maxLength = 10;
    settings.padForRds = true;
    settings.whenStopped = QStringLiteral("Off air until %time%, then more");
    settings.save();
}

void NowPlayingFileKeeperTest::theStoppedTextGoesOutAsTyped()
{
    NowPlayingFileKeeper keeper(probe());
    keeper.writeStopped();
    // No tokens, no cut to the length, no padding.
    QCOMPARE(contentOf(m_path), QByteArray("Off air until %time%, then more"));
    QVERIFY(keeper.showsStopped());

    // An empty text leaves an empty file, not the last line.
    QSettings().setValue(QStringLiteral("nowplaying/whenStopped"), QString());
    keeper.writeOnAir(track("A", "T"), QString());
    QCOMPARE(contentOf(m_path), QByteArray("A - T     "));
    keeper.writeStopped();
    QCOMPARE(contentOf(m_path), QByteArray());
}

void NowPlayingFileKeeperTest::aStopCountsOnceItLasts_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QByteArray>("shown");

    QTest::newRow("nothing: stopped") << "" << QByteArray("Off air until %time%, then more");
    QTest::newRow("the next track starts") << "next track" << QByteArray("B - U     ");
    QTest::newRow("playing again") << "playing" << QByteArray("A - T     ");
    QTest::newRow("a live relay is on air") << "relay" << QByteArray("A - T     ");
}

void NowPlayingFileKeeperTest::aStopCountsOnceItLasts()
{
    QFETCH(QString, meanwhile);
    QFETCH(QByteArray, shown);

    NowPlayingFileKeeper keeper(probe());
    keeper.writeOnAir(track("A", "T"), QString());
    keeper.onPlayingChanged(true);
    keeper.onPlayingChanged(false);
    QCOMPARE(contentOf(m_path), QByteArray("A - T     "));
    if (meanwhile == QLatin1String("next track"))
        keeper.writeOnAir(track("B", "U"), QString());
    else if (meanwhile == QLatin1String("playing"))
        keeper.onPlayingChanged(true);
    else if (meanwhile == QLatin1String("relay"))
        m_onAir = true;
    // Judged once the stop has had its time; the stopped text, due then,
    // may come a little later on a busy machine.
    QTest::qWait(NowPlayingFileKeeper::settleMs + 500);
    QTRY_COMPARE_WITH_TIMEOUT(contentOf(m_path), shown, 10 * NowPlayingFileKeeper::settleMs);
}

void NowPlayingFileKeeperTest::playingAgainBringsTheLineBack()
{
    NowPlayingFileKeeper keeper(probe());
    keeper.writeOnAir(Track(), QStringLiteral("Live Artist - Live Song"));
    keeper.onPlayingChanged(false);
    QTRY_VERIFY_WITH_TIMEOUT(keeper.showsStopped(), stoppedGuardMs);
    QCOMPARE(contentOf(m_path), QByteArray("Off air until %time%, then more"));
    keeper.onPlayingChanged(true);
    QCOMPARE(contentOf(m_path), QByteArray("Live Artist - Live Song").left(10));
    QVERIFY(!keeper.showsStopped());

    // At start nothing has played: playing state alone brings no line.
    NowPlayingFileKeeper fresh(probe());
    fresh.writeStopped();
    fresh.onPlayingChanged(true);
    QCOMPARE(contentOf(m_path), QByteArray("Off air until %time%, then more"));
}

// After a stop, another row is started: until it plays, the file keeps
// the stopped text, whether the row goes on air, fails, or the deck reports
// playing before the row is announced.
void NowPlayingFileKeeperTest::aRowStartedAfterAStopWaitsForItsOwnLine()
{
    NowPlayingFileKeeper keeper(probe());
    keeper.writeOnAir(track("A", "T"), QString());
    keeper.onPlayingChanged(false);
    QTRY_VERIFY_WITH_TIMEOUT(keeper.showsStopped(), stoppedGuardMs);
    const QByteArray stopped("Off air until %time%, then more");

    keeper.onRowStarting();
    keeper.onPlayingChanged(true);
    QCOMPARE(contentOf(m_path), stopped);
    keeper.onPlayingChanged(false);  // the row could not be played
    QTest::qWait(NowPlayingFileKeeper::settleMs + 300);
    QCOMPARE(contentOf(m_path), stopped);
    keeper.onPlayingChanged(true);
    QCOMPARE(contentOf(m_path), stopped);

    keeper.writeOnAir(track("B", "U"), QString());
    QCOMPARE(contentOf(m_path), QByteArray("B - U     "));
    // A row made current while the air goes on changes nothing yet.
    keeper.onRowStarting();
    QCOMPARE(contentOf(m_path), QByteArray("B - U     "));
    keeper.onPlayingChanged(false);
    QTRY_VERIFY_WITH_TIMEOUT(keeper.showsStopped(), stoppedGuardMs);
    keeper.onPlayingChanged(true);  // resumed
    QCOMPARE(contentOf(m_path), QByteArray("B - U     "));
}

void NowPlayingFileKeeperTest::aDisabledFileIsLeftAlone()
{
    QSettings().setValue(QStringLiteral("nowplaying/enabled"), false);
    {
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kept");
    }
    NowPlayingFileKeeper keeper(probe());
    keeper.writeStopped();
    keeper.writeOnAir(track("A", "T"), QString());
    QCOMPARE(contentOf(m_path), QByteArray("kept"));
}

OV_TEST_MAIN(NowPlayingFileKeeperTest)
#include "tst_nowplayingfilekeeper.moc"
