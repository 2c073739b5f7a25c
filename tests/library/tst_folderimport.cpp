/*
 * Exercises the import of a folder into a library and the search for files that are gone, on real
 * files and a real database. The import runs in two steps: scan() lists the music files, or gives
 * no value when cancelled, and addInBatches() stores such a list and announces each stored batch
 * through batchStored. The handlers connected to that signal look at the library, or cancel, while
 * the import is still under way. The missing-file rows describe a small tree and a list of paths,
 * and the answer of MissingFiles::find() is turned back into relative text for comparison.
 */
#include "FolderImport.h"
#include "LibraryTestDatabase.h"
#include "MissingFiles.h"
#include "MusicLibrary.h"
#include "PoolHold.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <unistd.h>

using namespace LibraryTestDatabase;

namespace {

// The returned paths follow the numbers, which start at 000 and have three digits, so sorting by
// name gives the same order.
QStringList makeFiles(const QString& folder, int count, const QString& pattern = QStringLiteral("Artist - Song %1.mp3"))
{
    return makeEmptyFiles(folder, numberedNames(pattern, count));
}

}  // namespace

class FolderImportTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void batchesOfFifty();
    void cancelKeepsStoredBatchesAndDropsTheOneInProgress();
    void cancelledScanAddsNothing();
    void scanListsEveryFolderOnce();
    void missingFiles_data();
    void missingFiles();
};

void FolderImportTest::init()
{
    // QtTest calls init() before each test function and before each data row, so the rows of
    // missingFiles() share one name here.
    startFresh(QStringLiteral("import-") + QTest::currentTestFunction());
    QVERIFY(MusicLibrary::initialize());
}

void FolderImportTest::batchesOfFifty()
{
    const QString root = TestEnvironment::makeFolder(QStringLiteral("batches"));
    // 70 files in a and 50 in b/c make the 120 expected below. Folder b itself holds just text
    // files, so the scan has to descend past it and leave those three out.
    makeFiles(root + QStringLiteral("/a"), 70);
    makeFiles(root + QStringLiteral("/b/c"), 50);
    makeFiles(root + QStringLiteral("/b"), 3, QStringLiteral("notes %1.txt"));

    MusicLibrary library;
    library.open(QStringLiteral("Rock"));
    FolderImport import(library);
    const std::optional<QStringList> files = import.scan(root);
    QVERIFY(files);
    QCOMPARE(files->size(), 120);

    QList<QPair<int, int>> progress;
    QList<int> storedAtEachBatch;
    // The track count is read inside the handler, so it shows what is stored at the moment of the
    // announcement and not after the whole import.
    connect(&import, &FolderImport::batchStored, this, [&](int done, int total) {
        progress << qMakePair(done, total);
        storedAtEachBatch << library.trackCount();
    });
    QCOMPARE(import.addInBatches(*files), 120);
    // The first number is a running total: 120 files go in as 50, 50 and a last batch of 20.
    QCOMPARE(progress, (QList<QPair<int, int>>{{50, 120}, {100, 120}, {120, 120}}));
    // Each batch is in the library when it is announced.
    QCOMPARE(storedAtEachBatch, (QList<int>{50, 100, 120}));
    // Ids grow with each insert, so ordering by id shows that the scan's order is kept across the
    // batch borders.
    QCOMPARE(column(QStringLiteral("SELECT filepath FROM tracks WHERE library='Rock' ORDER BY id")), *files);
}

void FolderImportTest::cancelKeepsStoredBatchesAndDropsTheOneInProgress()
{
    // With 121 paths there are two more batches to come when the first is announced, so the cancel
    // has something to stop.
    const QStringList files =
        makeFiles(TestEnvironment::makeFolder(QStringLiteral("cancel")), 120)
        + QStringList{QStringLiteral("/elsewhere/readme.txt")};
    MusicLibrary library;
    library.open(QStringLiteral("Rock"));
    FolderImport import(library);
    QList<int> done;
    connect(&import, &FolderImport::batchStored, &import, [&](int handled) {
        done << handled;
        import.cancel();
    });
    // The return value counts what was stored before the cancel, not the length of the list.
    QCOMPARE(import.addInBatches(files), 50);
    QCOMPARE(done, QList<int>{50});
    QVERIFY(import.wasCancelled());
    QCOMPARE(library.trackCount(), 50);
    // The batch read ahead meanwhile left nothing behind.
    QTest::qWait(50);
    // The wait above runs the event loop, so a late write from the second batch would show up in
    // this count.
    QCOMPARE(library.trackCount(), 50);
    // A cancel lasts: the same object stores nothing more, even when given the full list again.
    QCOMPARE(import.addInBatches(files), 0);
}

void FolderImportTest::cancelledScanAddsNothing()
{
    const QString root = TestEnvironment::makeFolder(QStringLiteral("scan-cancel"));
    makeFiles(root, 10);
    MusicLibrary library;
    library.open(QStringLiteral("Rock"));
    FolderImport import(library);

    // The scan cannot start before the cancel: the pool is busy until then.
    PoolHold hold;
    // The timer fires when an event loop next runs, which happens while scan() waits for its
    // result. The cancel has to come before the release; the other way round, the scan could
    // finish first.
    QTimer::singleShot(0, &import, [&] {
        import.cancel();
        hold.release();
    });
    // A cancelled scan gives no value, which keeps it apart from a scan that found nothing and
    // gives an empty list.
    QVERIFY(!import.scan(root));
    QCOMPARE(library.trackCount(), 0);
}

void FolderImportTest::scanListsEveryFolderOnce()
{
    const QString root = TestEnvironment::makeFolder(QStringLiteral("links"));
    makeFiles(root + QStringLiteral("/real"), 2);
    // Link targets are relative to the folder of the link: "again" is a second way into real, and
    // "real/up" leads back to the root and would make an endless walk.
    QVERIFY(::symlink("real", QFile::encodeName(root + QStringLiteral("/again")).constData()) == 0);
    QVERIFY(::symlink("..", QFile::encodeName(root + QStringLiteral("/real/up")).constData()) == 0);

    MusicLibrary library;
    library.open(QStringLiteral("Rock"));
    FolderImport import(library);
    const std::optional<QStringList> files = import.scan(root);
    QVERIFY(files);
    QCOMPARE(*files, QStringList({root + "/real/Artist - Song 000.mp3", root + "/real/Artist - Song 001.mp3"}));
}

void FolderImportTest::missingFiles_data()
{
    QTest::addColumn<QStringList>("present");  // files made under the case's folder
    QTest::addColumn<QStringList>("tracks");   // the library's paths, relative to it
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QStringList>("folders");  // "path kind tracks"

    QTest::newRow("all there") << QStringList{"a/1.mp3", "a/2.mp3"} << QStringList{"a/1.mp3", "a/2.mp3"}
                               << QStringList{} << QStringList{};
    // Folder a still holds 1.mp3, so it is not reported as a folder; the two lost files are listed
    // on their own.
    QTest::newRow("single files gone from a folder that is there")
        << QStringList{"a/1.mp3"} << QStringList{"a/1.mp3", "a/2.mp3", "a/3.mp3"}
        << QStringList{"a/2.mp3", "a/3.mp3"} << QStringList{};
    // Neither nas nor the folders below it exist. The topmost missing one is named, so the tracks
    // of x and y are counted together, and the missing paths keep the order of the input.
    QTest::newRow("a share that is not there")
        << QStringList{"mnt/local.mp3"} << QStringList{"nas/music/x/1.mp3", "mnt/local.mp3", "nas/music/y/2.mp3"}
        << QStringList{"nas/music/x/1.mp3", "nas/music/y/2.mp3"} << QStringList{"nas not-found 2"};
    QTest::newRow("an empty mount point") << QStringList{"share/", "other/keep.mp3"}
                                          << QStringList{"share/1.mp3", "share/2.mp3", "other/keep.mp3"}
                                          << QStringList{"share/1.mp3", "share/2.mp3"}
                                          << QStringList{"share empty 2"};
    // Folder a exists and is empty, yet the report names a/b, the first part of the path that does
    // not exist.
    QTest::newRow("a path held by two tracks counts twice")
        << QStringList{"a/"} << QStringList{"a/b/gone.mp3", "a/b/gone.mp3"}
        << QStringList{"a/b/gone.mp3", "a/b/gone.mp3"} << QStringList{"a/b not-found 2"};
}

void FolderImportTest::missingFiles()
{
    QFETCH(QStringList, present);
    QFETCH(QStringList, tracks);
    QFETCH(QStringList, missing);
    QFETCH(QStringList, folders);

    const QString root = TestEnvironment::makeFolder(QStringLiteral("missing-") + QTest::currentDataTag());
    makeEmptyFiles(root, present);
    QStringList paths;
    for (const QString& track : tracks)
        paths << root + '/' + track;

    const MissingFiles found = MissingFiles::find(paths);
    QStringList foundMissing;
    // The extra 1 skips the slash after the root.
    for (const QString& path : found.paths)
        foundMissing << path.mid(root.size() + 1);
    QCOMPARE(foundMissing, missing);
    QStringList foundFolders;
    // Writes a folder the way the data rows do: root/nas, not empty, with 2 tracks becomes "nas
    // not-found 2".
    for (const MissingFiles::Folder& folder : found.folders)
        foundFolders << QStringLiteral("%1 %2 %3")
                            .arg(folder.path.mid(root.size() + 1),
                                 folder.empty ? QStringLiteral("empty") : QStringLiteral("not-found"))
                            .arg(folder.tracks);
    QCOMPARE(foundFolders, folders);
}

OV_TEST_MAIN(FolderImportTest)
#include "tst_folderimport.moc"
