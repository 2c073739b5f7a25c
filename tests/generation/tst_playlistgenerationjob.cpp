/*
 * Runs PlaylistGenerationJob and LibraryPoolReader against a real test database. The helpers fill
 * libraries and store track parameters; a job then reads one pool per library, saves the settings,
 * fills the slots on a worker thread and reports through signals, which JobRun records with spies.
 * A fixed clock and scripted draws make the results repeatable. Tests that need the worker at a
 * known point block or count its draws instead of relying on timing.
 */
#include "GenerationFixtures.h"
#include "LibraryPoolReader.h"
#include "LibraryTestDatabase.h"
#include "MusicLibrary.h"
#include "PlaylistGenerationJob.h"
#include "TestMain.h"
#include "TrackParams.h"

#include <QRegularExpression>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

using namespace LibraryTestDatabase;

namespace {

// Monday 6 May 2024, 10:30 local time.
const QDateTime monday1030(QDate(2024, 5, 6), QTime(10, 30));

// Artist, title, album and path all derive from the name, so tracks with different names never
// collide in a separation window. The default length is four minutes, fifteen tracks to the hour.
Track fileTrack(const QString& name, qint64 durationMs = 240000)
{
    Track track;
    track.artist = QStringLiteral("Artist ") + name;
    track.title = QStringLiteral("Title ") + name;
    track.album = QStringLiteral("Album ") + name;
    track.filePath = QStringLiteral("/music/%1.mp3").arg(name);
    track.durationMs = durationMs;
    return track;
}

// Tracks go in in the order given, which lets a test choose an insertion order that differs from
// the search order.
void addTracks(const QString& library, const QStringList& names, qint64 durationMs = 240000)
{
    MusicLibrary lib;
    lib.open(library);
    for (const QString& name : names)
        lib.addTrack(fileTrack(name, durationMs));
}

// Parameters are stored under the file path, so the name must be the one given to fileTrack(). The
// change starts from default parameters and replaces the whole record, not single fields of it.
void storeParams(const QString& name, const std::function<void(TrackParams&)>& change)
{
    TrackParams params;
    change(params);
    TrackParams::save(QStringLiteral("/music/%1.mp3").arg(name), params);
}

// The settings and the repeat count keep their defaults unless the test changes them afterwards.
GenerationRequest request(const QStringList& rotation, qint64 targetMs)
{
    GenerationRequest r;
    r.rotation = rotation;
    r.targetMs = targetMs;
    return r;
}

QList<PoolTrack> readPool(const QString& library, const QDateTime& moment = monday1030)
{
    return LibraryPoolReader(MusicLibrary::database().databaseName()).read(library, moment);
}

QStringList poolPaths(const QList<PoolTrack>& pool)
{
    QStringList paths;
    for (const PoolTrack& entry : pool)
        paths << entry.track.filePath;
    return paths;
}

// A job on a fixed clock and scripted draws, with spies on its outcome.
struct JobRun
{
    // Both hooks are set before any start(), so the whole run sees the fixed Monday and the
    // scripted draws.
    explicit JobRun(const ScriptedRandom& random = ScriptedRandom())
    {
        job.setClock([] { return monday1030; });
        job.setRandomSource(random.source());
    }

    // Returns false when start() refuses the request or when no end is reported within 30 seconds.
    bool finish(const GenerationRequest& r)
    {
        if (!job.start(r))
            return false;
        // A request can fail inside start() itself. The signal has then been emitted already, and
        // wait() would sit out its full time for a second one, so the count is looked at first.
        return finished.count() > 0 || finished.wait(30000);
    }

    // The job has to stay the first member: the spies connect to it while they are being
    // constructed, and members are constructed in the order of their declaration.
    PlaylistGenerationJob job;
    QSignalSpy generated{&job, &PlaylistGenerationJob::generated};
    QSignalSpy failed{&job, &PlaylistGenerationJob::failed};
    QSignalSpy cancelled{&job, &PlaylistGenerationJob::cancelled};
    QSignalSpy finished{&job, &PlaylistGenerationJob::finished};
};

}  // namespace

class TestPlaylistGenerationJob : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Function name and row tag together give each data row a database name of its own. For a
        // test without rows the tag is null and adds nothing.
        startFresh(QString::fromLatin1(QTest::currentTestFunction()) + QString::fromLatin1(QTest::currentDataTag()));
        MusicLibrary::initialize();
        // Several tests take an empty store as proof that a run did not save its settings.
        QSettings().clear();
    }

    // A pool is the library's search order (ties included), less streams
    // and tracks not allowed at the given time, with their tags and ratings.
    void poolsFollowTheSearchAndAllowedAt()
    {
        // The names are deliberately out of alphabetical order, so a pool in insertion order would
        // not pass for one in search order.
        addTracks("Main", {"d", "b", "plain", "a", "off", "dated", "daypart", "c"});
        MusicLibrary main;
        main.open("Main");
        main.addStream("Live", "http://radio.example/live");
        for (const QString& path : {"/music/twin2.mp3", "/music/twin1.mp3", "/music/twin3.mp3"}) {
            Track twin = fileTrack("twin");
            twin.filePath = path;
            // The three twins differ only in path and in the letter case of the artist, which
            // creates the ties that the pool has to order exactly as the search does.
            twin.artist = path.endsWith("1.mp3") ? QStringLiteral("ARTIST TWIN") : QStringLiteral("artist twin");
            main.addTrack(twin);
        }
        storeParams("off", [](TrackParams& p) { p.disabled = true; });
        storeParams("dated", [](TrackParams& p) {
            p.startDate = QDate(2024, 6, 1);
            p.endDate = QDate(2024, 6, 30);
        });
        // Day 0 is Monday, so this track may play on Mondays from 10:00 to 10:59: allowed at
        // 10:30, no longer at 11:30.
        storeParams("daypart", [](TrackParams& p) { TrackParams::setHourAllowed(p, 0, 10, true); });
        storeParams("b", [](TrackParams& p) {
            p.tags = QStringList{"Rock", "Live"};
            p.rating = 8;
        });

        // The expected order is taken from the search itself and not written out. Only the stream,
        // the disabled track and the track limited to June are left out.
        QStringList searched;
        for (const Track& t : main.search(QString())) {
            if (!t.isStream && !t.filePath.contains(QLatin1String("off")) && !t.filePath.contains(QLatin1String("dated")))
                searched << t.filePath;
        }
        const QList<PoolTrack> pool = readPool("Main");
        QCOMPARE(poolPaths(pool), searched);
        QVERIFY(searched.contains("/music/daypart.mp3"));
        // The pool equals the search list entry by entry, so an index found in one is valid in the
        // other.
        const PoolTrack b = pool.at(searched.indexOf("/music/b.mp3"));
        QCOMPARE(b.tags, (QStringList{"Rock", "Live"}));
        QCOMPARE(b.rating, 8);
        QCOMPARE(b.track.artist, QStringLiteral("Artist b"));
        QCOMPARE(b.track.durationMs, qint64(240000));

        // An hour later the daypart track is out, and in June the dated one is in.
        QVERIFY(!poolPaths(readPool("Main", monday1030.addSecs(3600))).contains("/music/daypart.mp3"));
        QVERIFY(poolPaths(readPool("Main", QDateTime(QDate(2024, 6, 3), QTime(10, 0)))).contains("/music/dated.mp3"));
        // A library that does not exist reads as an empty pool, not as an error.
        QVERIFY(readPool("Nowhere").isEmpty());
    }

    void damagedParametersGiveTheDefaults()
    {
        addTracks("Main", {"x"});
        // Written by SQL because TrackParams::save() would store a well-formed record.
        QVERIFY(exec("INSERT INTO track_params(filepath, params) VALUES('/music/x.mp3', 'not json')"));
        // The expected warning has to be announced before the read. QTest also fails the test if
        // the warning never comes, so this line checks the count of damaged records too.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("1 stored track parameter records of the library Main"));
        const QList<PoolTrack> pool = readPool("Main");
        QCOMPARE(pool.size(), 1);
        QCOMPARE(pool.first().rating, 0);
    }

    // A library named twice is read once, at one time taken for it; an
    // unknown name is recorded again and gives nothing.
    void eachLibraryIsReadOnce()
    {
        addTracks("A", {"a1", "a2"});
        addTracks("B", {"b1"});
        int clockReads = 0;
        JobRun run;
        run.job.setClock([&clockReads] {
            ++clockReads;
            return monday1030;
        });
        // The target is the length of exactly four tracks, while the turn of Nowhere fills no
        // slot, so the rotation has to wrap round to A for the fourth track.
        GenerationRequest r = request({"A", "B", "A", "Nowhere"}, 4 * 240000);
        r.settings = GeneratorSettings();
        // With the default windows a1 could not come straight after itself, and the list below
        // depends on that.
        r.settings.noRepeatArtistMin = r.settings.noRepeatTitleMin = r.settings.noRepeatAlbumMin = 0;
        QVERIFY(run.finish(r));
        // One reading each for A, B and Nowhere; the second A reuses the pool that is already
        // there.
        QCOMPARE(clockReads, 3);
        QCOMPARE(run.generated.count(), 1);
        // Slots A, B, A; the fourth turn (Nowhere) yields nothing, then A again.
        QCOMPARE(pathsOf(run.generated.first().first().value<QList<Track>>()),
                 (QStringList{"/music/a1.mp3", "/music/b1.mp3", "/music/a1.mp3", "/music/a1.mp3"}));
        QVERIFY(MusicLibrary::libraryNames().contains("Nowhere"));
    }

    void emptyRotationFailsAtOnce()
    {
        JobRun run;
        // start() returns true although the request fails: the failure arrives as a signal, before
        // start() returns and without the event loop.
        QVERIFY(run.job.start(request({}, 3600000)));
        QCOMPARE(run.failed.count(), 1);
        QCOMPARE(run.failed.first().first().toString(), QStringLiteral("Add at least one library to the rotation."));
        QCOMPARE(run.finished.count(), 1);
        QVERIFY(!run.job.isRunning());
        QVERIFY(QSettings().allKeys().isEmpty());
    }

    void noPlayableTracks_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("streams only") << "streams";
        QTest::newRow("disabled") << "disabled";
        QTest::newRow("outside its dates") << "dates";
        QTest::newRow("outside its dayparts") << "dayparts";
        QTest::newRow("library gone") << "gone";
    }

    // Each kind empties the pool in a different way, yet all of them must end in the same message
    // and leave the settings unsaved.
    void noPlayableTracks()
    {
        QFETCH(QString, kind);
        MusicLibrary lib;
        lib.open("Main");
        if (kind == "streams") {
            lib.addStream("One", "http://radio.example/one");
        } else if (kind != "gone") {
            addTracks("Main", {"t"});
            storeParams("t", [&kind](TrackParams& p) {
                // The job's clock stands at Monday 6 May 2024, 10:30. The dates end in 2023 and
                // the daypart is the same hour on a Tuesday, so either one shuts the track out.
                p.disabled = kind == "disabled";
                if (kind == "dates") {
                    p.startDate = QDate(2023, 1, 1);
                    p.endDate = QDate(2023, 12, 31);
                }
                if (kind == "dayparts")
                    TrackParams::setHourAllowed(p, 1, 10, true);  // Tuesdays only
            });
        }
        // Main is open but empty in the "gone" case; the request names a library that was never
        // created.
        const QString name = kind == "gone" ? QStringLiteral("Vanished") : QStringLiteral("Main");

        JobRun run;
        QVERIFY(run.finish(request({name}, 3600000)));
        QCOMPARE(run.failed.count(), 1);
        QCOMPARE(run.failed.first().first().toString(),
                 QStringLiteral("The selected libraries contain no playable tracks."));
        QVERIFY(QSettings().allKeys().isEmpty());
        // Opening a vanished library records it again.
        QVERIFY(MusicLibrary::libraryNames().contains(name));
    }

    // The settings are stored once a pool has a track, also when nothing
    // is generated after that.
    void nothingGenerated_data()
    {
        QTest::addColumn<qint64>("targetMs");
        QTest::addColumn<QString>("includeTags");
        // The pool has tracks here, but a target of 0 needs none of them.
        QTest::newRow("no length to fill") << qint64(0) << QString();
        QTest::newRow("no track passes the filters") << qint64(3600000) << QStringLiteral("Nowhere");
    }

    void nothingGenerated()
    {
        QFETCH(qint64, targetMs);
        QFETCH(QString, includeTags);
        addTracks("Main", {"a", "b"});
        GenerationRequest r = request({"Main"}, targetMs);
        // 0 differs from the default of 60, so finding it in the store shows that this run saved
        // its settings.
        r.settings.noRepeatArtistMin = 0;
        r.settings.setTagGroupsFromTexts(includeTags, QString());
        JobRun run;
        QVERIFY(run.finish(r));
        QCOMPARE(run.generated.count(), 0);
        QCOMPARE(run.failed.count(), 1);
        QCOMPARE(run.failed.first().first().toString(), QStringLiteral("Nothing was generated."));
        QCOMPARE(QSettings().value("generator/noRepeatArtistMin").toInt(), 0);
        QCOMPARE(QSettings().value("generator/includeTags").toString(), includeTags);
        QCOMPARE(GeneratorSettings::load(), r.settings);
    }

    // An hour from ten four-minute tracks, with the fallback draws scripted.
    void generatesFromTheLibrary()
    {
        QStringList names;
        for (int i = 0; i < 10; ++i)
            names << QStringLiteral("t%1").arg(i);
        addTracks("Main", names);
        // Ten different artists last 40 minutes, inside the artist window of 60, so from the
        // eleventh pick on no track keeps the separation rules. The first ten picks use one draw
        // each and the last five use two: the first such pair, 0 and 4, gives t4 at position 10,
        // and the last, 0 and 1, gives t1 at position 14.
        ScriptedRandom random({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 0, 0, 9, 0, 1});
        JobRun run(random);
        QSignalSpy progress(&run.job, &PlaylistGenerationJob::progress);
        QVERIFY(run.finish(request({"Main", "Main"}, 3600000)));
        QCOMPARE(run.failed.count(), 0);
        QCOMPARE(run.generated.count(), 1);
        const QList<Track> tracks = run.generated.first().first().value<QList<Track>>();
        // 15 tracks of 4 minutes fill the 60 minutes exactly.
        QCOMPARE(tracks.size(), 15);
        QCOMPARE(tracks.at(10).filePath, QStringLiteral("/music/t4.mp3"));
        QCOMPARE(tracks.at(14).filePath, QStringLiteral("/music/t1.mp3"));
        QCOMPARE(tracks.first().title, QStringLiteral("Title t0"));
        QCOMPARE(progress.last().first().toInt(), 100);
        QCOMPARE(GeneratorSettings::load(), GeneratorSettings());
        QCOMPARE(QSettings().allKeys().size(), 11);
    }

    // The slots are filled off the GUI thread: the run waits for a timer
    // of the GUI thread to fire before it draws.
    void theEventLoopRunsDuringARun()
    {
        addTracks("Main", {"a", "b", "c"});
        // Declared before the job, as is the flag, so both outlive it: the worker's draws use them
        // until the job is gone.
        QSemaphore timerFired;
        std::atomic_bool waitedForTheTimer{false};
        PlaylistGenerationJob job;
        // On the GUI thread this wait would keep the timer from firing. tryAcquire() would then
        // give up after 20 seconds with false, and the last check would fail instead of the test
        // hanging.
        job.setRandomSource([&](quint64) -> quint64 {
            if (!waitedForTheTimer)
                waitedForTheTimer = timerFired.tryAcquire(1, 20000);
            return 0;
        });
        QSignalSpy generated(&job, &PlaylistGenerationJob::generated);
        // The timer fires only once generated.wait() runs the event loop, which is after start()
        // has returned.
        QTimer::singleShot(50, [&timerFired] { timerFired.release(); });
        QVERIFY(job.start(request({"Main"}, 60000)));
        QVERIFY(generated.wait(30000));
        QVERIFY(waitedForTheTimer);
    }

    void cancelEndsTheRun()
    {
        // Tracks of 1 ms against a target of 1000000000 ms would take a billion picks, so the run
        // cannot end by itself before it is cancelled.
        addTracks("Main", {"a", "b", "c"}, 1);
        QSemaphore cancelled;
        PlaylistGenerationJob job;
        job.setRandomSource([&cancelled](quint64) -> quint64 {
            // Holds the worker inside a draw until the test has called cancel(); the time limit
            // keeps a failing test from blocking for ever.
            cancelled.tryAcquire(1, 20000);
            return 0;
        });
        QSignalSpy generated(&job, &PlaylistGenerationJob::generated);
        QSignalSpy cancelSpy(&job, &PlaylistGenerationJob::cancelled);
        QSignalSpy progress(&job, &PlaylistGenerationJob::progress);
        QVERIFY(job.start(request({"Main"}, 1000000000)));
        QVERIFY(job.isRunning());
        // A second request is refused while the first is running, and the first goes on
        // undisturbed.
        QVERIFY(!job.start(request({"Main"}, 60000)));
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), 20000);
        job.cancel();
        // Released after cancel(), so the waiting draw returns to a run that is already cancelled.
        // The large number covers further draws the worker may make before it stops.
        cancelled.release(1000);
        QVERIFY(cancelSpy.wait(30000));
        QCOMPARE(generated.count(), 0);
        QVERIFY(!job.isRunning());
    }

    // A job destroyed mid-run stops its worker and reports nothing.
    void destroyingARunningJob()
    {
        addTracks("Main", {"a", "b"}, 1);
        auto* job = new PlaylistGenerationJob;
        // Atomic because the worker counts while the test thread reads.
        std::atomic_int draws{0};
        job->setRandomSource([&draws](quint64) -> quint64 {
            ++draws;
            QThread::usleep(100);
            return 0;
        });
        QSignalSpy finished(job, &PlaylistGenerationJob::finished);
        job->start(request({"Main"}, 1000000000));
        // More than ten draws show that the worker is in the middle of filling slots when the job
        // is deleted.
        QTRY_VERIFY_WITH_TIMEOUT(draws > 10, 20000);
        delete job;
        // The destructor must have ended the worker by now. At 100 microseconds or more a draw,
        // one still running could add up to about 500 draws in the 50 ms that follow.
        const int drawsAtDeletion = draws;
        QTest::qWait(50);
        QCOMPARE(draws.load(), drawsAtDeletion);
        QCOMPARE(finished.count(), 0);
    }
};

OV_TEST_MAIN(TestPlaylistGenerationJob)
#include "tst_playlistgenerationjob.moc"
