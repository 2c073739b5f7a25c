#include "LibraryRebuild.h"
#include "LibraryTestDatabase.h"
#include "MusicLibrary.h"
#include "TestMain.h"

#include <QFile>

using namespace LibraryTestDatabase;

namespace {

QString makeTree(const QString& name, const QStringList& entries)
{
    const QString root = TestEnvironment::makeFolder(name);
    makeEmptyFiles(root, entries);
    return root;
}

QStringList storedPaths(const QString& library, const QString& root)
{
    QStringList paths;
    for (const QString& path :
         column(QStringLiteral("SELECT filepath FROM tracks WHERE library='%1' AND is_stream=0 ORDER BY filepath")
                    .arg(library)))
        paths << (path.startsWith(root) ? path.mid(root.size() + 1) : path);
    return paths;
}

}  // namespace

class LibraryRebuildTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void target();
    void scanAddsAudioFilesOnce();
    void refreshScansOnlyTheLibrarysFolders();
};

void LibraryRebuildTest::init()
{
    startFresh(QStringLiteral("rebuild-") + QTest::currentTestFunction());
    QVERIFY(MusicLibrary::initialize());
}

void LibraryRebuildTest::target()
{
    QCOMPARE(LibraryRebuild::targetLibrary(QString()), QStringLiteral("Default"));
    QCOMPARE(MusicLibrary::libraryNames(), QStringList{"Default"});
    MusicLibrary::createLibrary(QStringLiteral("Ambient"));
    QCOMPARE(LibraryRebuild::targetLibrary(QStringLiteral("  ")), QStringLiteral("Ambient"));
    QCOMPARE(LibraryRebuild::targetLibrary(QStringLiteral("Rock")), QStringLiteral("Rock"));
}

void LibraryRebuildTest::scanAddsAudioFilesOnce()
{
    const QString root = makeTree("scan", {"a.mp3", "b.ogg", "cover.jpg", "notes.txt", "deep/er/c.flac"});
    MusicLibrary library;
    library.open(QStringLiteral("Rock"));

    const LibraryRebuild::Outcome first = LibraryRebuild::scanFolder(library, root);
    QCOMPARE(first.processed, 3);
    QCOMPARE(first.added, 3);
    QCOMPARE(storedPaths("Rock", root), QStringList({"a.mp3", "b.ogg", "deep/er/c.flac"}));

    // Scanning again processes the same files and adds none of them twice.
    QFile(root + QStringLiteral("/d.wav")).open(QIODevice::WriteOnly);
    const LibraryRebuild::Outcome second = LibraryRebuild::scanFolder(library, root);
    QCOMPARE(second.processed, 4);
    QCOMPARE(second.added, 1);
    QCOMPARE(library.trackCount(), 4);

    const LibraryRebuild::Outcome missing = LibraryRebuild::scanFolder(library, root + QStringLiteral("/none"));
    QCOMPARE(missing.processed, 0);
    QCOMPARE(missing.added, 0);
}

void LibraryRebuildTest::refreshScansOnlyTheLibrarysFolders()
{
    const QString root = makeTree("refresh", {"one/1.mp3", "one/2.mp3", "one/3.mp3", "one/4.mp3", "one/5.mp3",
                                              "one/sub/deep.mp3", "two/x.mp3", "three/unrelated.mp3"});
    MusicLibrary library;
    library.open(QStringLiteral("Rock"));
    library.addTrack(Track::fromPath(root + QStringLiteral("/one/1.mp3")));
    library.addTrack(Track::fromPath(root + QStringLiteral("/one/2.mp3")));
    library.addTrack(Track::fromPath(root + QStringLiteral("/two/x.mp3")));
    library.addStream(QStringLiteral("Live"), QStringLiteral("http://radio.example/live"));
    MusicLibrary other;
    other.open(QStringLiteral("Other"));
    other.addTrack(Track::fromPath(root + QStringLiteral("/three/unrelated.mp3")));

    const LibraryRebuild::Outcome outcome = LibraryRebuild::refresh(library);
    QCOMPARE(outcome.folders, 2);
    QCOMPARE(outcome.processed, 6);
    QCOMPARE(outcome.added, 3);
    QCOMPARE(storedPaths("Rock", root),
             QStringList({"one/1.mp3", "one/2.mp3", "one/3.mp3", "one/4.mp3", "one/5.mp3", "two/x.mp3"}));
    QCOMPARE(other.trackCount(), 1);

    MusicLibrary empty;
    empty.open(QStringLiteral("Empty"));
    empty.addStream(QStringLiteral("Live"), QStringLiteral("http://radio.example/live"));
    const LibraryRebuild::Outcome nothing = LibraryRebuild::refresh(empty);
    QCOMPARE(nothing.folders, 0);
    QCOMPARE(nothing.processed, 0);
    QCOMPARE(empty.trackCount(), 1);
}

OV_TEST_MAIN(LibraryRebuildTest)
#include "tst_libraryrebuild.moc"
