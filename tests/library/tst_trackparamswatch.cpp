#include "LibraryTestDatabase.h"
#include "MusicLibrary.h"
#include "TestMain.h"
#include "TrackParams.h"
#include "TrackParamsCache.h"
#include "TrackParamsNotifier.h"

#include <QProcess>
#include <QSignalSpy>

using namespace LibraryTestDatabase;

class TrackParamsWatchTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void anotherProgramsWritesReachTheCache();
    void ownWritesAreAnnouncedOnce();
    void oldNotesAreDropped();

private:
    bool runWriter(const QString& path, int rating);
    QString config;
};

void TrackParamsWatchTest::initTestCase()
{
    config = startFresh(QStringLiteral("watch"));
    QVERIFY(MusicLibrary::initialize());
}

bool TrackParamsWatchTest::runWriter(const QString& path, int rating)
{
    QProcess writer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    writer.setProcessEnvironment(environment);
    writer.setProcessChannelMode(QProcess::ForwardedChannels);
    writer.start(QStringLiteral(OV_PARAMS_WRITER), {path, QString::number(rating)});
    return writer.waitForFinished(20000) && writer.exitStatus() == QProcess::NormalExit && writer.exitCode() == 0;
}

void TrackParamsWatchTest::anotherProgramsWritesReachTheCache()
{
    const QString path = QStringLiteral("/music/shared.mp3");
    const QString other = QStringLiteral("/music/other.mp3");
    TrackParamsCache cache;
    QSignalSpy changed(&cache, &TrackParamsCache::changed);
    QCOMPARE(cache.params(path).rating, 0);
    QCOMPARE(cache.params(other).rating, 0);

    QVERIFY(runWriter(path, 7));
    QVERIFY(runWriter(path, 8));
    // Within a few seconds, each path once however often it was written.
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 10000);
    QCOMPARE(changed.at(0).at(0).toString(), path);
    QCOMPARE(cache.params(path).rating, 8);
    QCOMPARE(cache.params(other).rating, 0);

    QVERIFY(runWriter(other, 4));
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, 10000);
    QCOMPARE(changed.at(1).at(0).toString(), other);
    QCOMPARE(cache.params(other).rating, 4);
}

void TrackParamsWatchTest::ownWritesAreAnnouncedOnce()
{
    const QString path = QStringLiteral("/music/mine.mp3");
    QSignalSpy changed(TrackParamsNotifier::instance(), &TrackParamsNotifier::changed);
    TrackParams::setRating(path, 3);
    QCOMPARE(changed.size(), 1);
    TrackParamsNotifier::instance()->checkOtherProcesses();
    QTest::qWait(2 * TrackParamsNotifier::pollIntervalMs + 200);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(TrackParams::load(path).rating, 3);
}

void TrackParamsWatchTest::oldNotesAreDropped()
{
    QVERIFY(exec(QStringLiteral("INSERT INTO track_params_changes(filepath, writer, changed_at) "
                                "VALUES('/music/ancient.mp3', 'gone', '2001-01-01T00:00:00Z')")));
    TrackParamsNotifier::instance()->watchOtherProcesses();
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM track_params_changes WHERE writer='gone'")).toInt(), 0);
    QVERIFY(scalar(QStringLiteral("SELECT COUNT(*) FROM track_params_changes")).toInt() > 0);
}

OV_TEST_MAIN(TrackParamsWatchTest)
#include "tst_trackparamswatch.moc"
