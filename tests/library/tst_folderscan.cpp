/*
 * Checks which files a folder walk lists, in which order, and that symbolic links neither repeat
 * files nor keep it going forever. Each case builds a small tree from a list of entries, walks it
 * with MusicLibrary::scanFolder(), and expects addFolder() to take in the same files. Results are
 * made relative to the tree's root, so the expected lists can be written as short names. One
 * database serves the whole class, so the cases keep apart by library name or delete the library
 * they used.
 */
#include "LibraryTestDatabase.h"
#include "MusicLibrary.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

using namespace LibraryTestDatabase;

namespace {

// Makes the entries of a tree under a new folder: "a/b.mp3" is a file,
// "a/" a folder, "a/up -> .." a symbolic link with that target (%ROOT% in
// it stands for the tree's folder).
QString makeTree(const QString& name, const QStringList& entries)
{
    const QString root = TestEnvironment::makeFolder(name);
    for (const QString& entry : entries) {
        // Without an arrow section 0 is the whole entry. "a/up -> .." gives the path a/up here and
        // the target ".." below.
        const QString path = root + QLatin1Char('/') + entry.section(QStringLiteral(" -> "), 0, 0);
        if (entry.contains(QStringLiteral(" -> "))) {
            // symlink() makes no folders, so the parent has to exist first. The target need not
            // exist, which is how the dangling link in orderAndExclusions() is made.
            QDir().mkpath(QFileInfo(path).path());
            const QString target = entry.section(QStringLiteral(" -> "), 1).replace(QStringLiteral("%ROOT%"), root);
            if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) != 0)
                qWarning("cannot link %s", qPrintable(path));
        } else if (entry.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(path);
        } else {
            QDir().mkpath(QFileInfo(path).path());
            // Opening for writing is enough to create the file. It stays empty, so the walk has
            // only names to go by.
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                qWarning("cannot make %s", qPrintable(path));
        }
    }
    return root;
}

QStringList relative(const QString& root, const QStringList& paths)
{
    QStringList names;
    // A path outside the root is kept whole behind a "!", so a wrong result shows up in the
    // comparison instead of being cut to something that might match.
    for (const QString& path : paths)
        names << (path.startsWith(root + QLatin1Char('/')) ? path.mid(root.size() + 1) : QStringLiteral("!") + path);
    return names;
}

}  // namespace

class FolderScanTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void orderAndExclusions_data();
    void orderAndExclusions();
    void nothingToList_data();
    void nothingToList();
    void linkLoopsEnd_data();
    void linkLoopsEnd();
};

void FolderScanTest::initTestCase()
{
    // Runs once, before the first case, not before each one.
    startFresh(QStringLiteral("scan"));
    QVERIFY(MusicLibrary::initialize());
}

void FolderScanTest::orderAndExclusions_data()
{
    QTest::addColumn<bool>("recursive");
    QTest::addColumn<QStringList>("expected");

    // Capitals sort before small letters: B and S come ahead of a and z. The extension itself may
    // be in either case.
    const QStringList ownFiles = {"B.FLAC", "Song.MP3", "a.mp3", "z.alac"};
    // A folder's own files come before its subfolders, so sub/g.wma precedes sub/deeper/f.m4a, and
    // all of sub is done before sub2.
    QTest::newRow("recursive") << true
                               << ownFiles + QStringList{"Sub2/e.opus", "album.mp3/inside.ogg", "sub/d.wav",
                                                         "sub/g.wma", "sub/deeper/f.m4a", "sub2/h.aiff"};
    QTest::newRow("this folder only") << false << ownFiles;
}

void FolderScanTest::orderAndExclusions()
{
    QFETCH(bool, recursive);
    QFETCH(QStringList, expected);

    // Only the last extension counts, so x.mp3.bak is left out, as are hidden files, hidden
    // folders and the dangling link. album.mp3 is a folder despite its name and is walked like the
    // others.
    const QString root = makeTree(
        QStringLiteral("order-%1").arg(recursive),
        {"a.mp3", "B.FLAC", "Song.MP3", "z.alac", "c.txt", "x.mp3.bak", "noextension", ".hidden.mp3",
         "dangling.mp3 -> nowhere.mp3", "sub/d.wav", "sub/g.wma", "sub/deeper/f.m4a", "sub/notes.txt",
         "Sub2/e.opus", "sub2/h.aiff", "album.mp3/inside.ogg", ".hiddenfolder/i.mp3", "empty/"});

    QCOMPARE(relative(root, MusicLibrary::scanFolder(root, recursive)), expected);

    // Adding the folder walks it the same way, in memory and into the database.
    MusicLibrary folder;
    // In this mode the result is read from the tracks member, with no library opened.
    folder.folderMode = true;
    QCOMPARE(folder.addFolder(root, recursive), expected.size());
    QCOMPARE(relative(root, fieldOf(folder.tracks, &Track::filePath)), expected);

    MusicLibrary library;
    // The name carries the row's flag, so the tracks of the two rows do not mix in the shared
    // database.
    library.open(QStringLiteral("Order %1").arg(recursive));
    QCOMPARE(library.addFolder(root, recursive), expected.size());
    QCOMPARE(relative(root, column(QStringLiteral("SELECT filepath FROM tracks WHERE library='Order %1' ORDER BY id")
                                       .arg(recursive))),
             expected);
}

void FolderScanTest::nothingToList_data()
{
    QTest::addColumn<QString>("entry");

    QTest::newRow("empty folder") << "empty/";
    QTest::newRow("no such folder") << "missing";
    QTest::newRow("a file") << "file.mp3";
    QTest::newRow("only other files") << "notes/readme.txt";
}

void FolderScanTest::nothingToList()
{
    QFETCH(QString, entry);
    // The "missing" row builds an empty tree, so the path made from it below leads nowhere.
    const QString root = makeTree(QStringLiteral("nothing-") + QTest::currentDataTag(),
                                  entry == QLatin1String("missing") ? QStringList{} : QStringList{entry});
    // The first part of the entry is what gets walked: "notes/readme.txt" gives the folder notes,
    // "file.mp3" the file itself.
    const QString path = root + QLatin1Char('/') + entry.section(QLatin1Char('/'), 0, 0);

    QVERIFY(MusicLibrary::scanFolder(path, true).isEmpty());
    MusicLibrary library;
    library.open(QStringLiteral("Nothing"));
    // A path that is a file or does not exist counts as zero tracks, the same as an empty folder.
    QCOMPARE(library.addFolder(path, true), 0);
    QCOMPARE(library.trackCount(), 0);
}

void FolderScanTest::linkLoopsEnd_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("expected");

    // Followed without a check, sub/up would list x.mp3 again as sub/up/x.mp3 and then go round
    // once more.
    QTest::newRow("link to the parent") << QStringList{"x.mp3", "sub/y.mp3", "sub/up -> .."}
                                        << QStringList{"x.mp3", "sub/y.mp3"};
    QTest::newRow("link to itself") << QStringList{"x.mp3", "self -> ."} << QStringList{"x.mp3"};
    QTest::newRow("link to the top by absolute path")
        << QStringList{"x.mp3", "a/b/c/top -> %ROOT%", "a/b/c/z.mp3"} << QStringList{"x.mp3", "a/b/c/z.mp3"};
    // Every folder is walked once, under the spelling of its real path: a
    // link into a folder of the tree adds nothing a second time.
    QTest::newRow("two folders linking each other")
        << QStringList{"a/a1.mp3", "a/toB -> ../b", "b/b1.mp3", "b/toA -> ../a"}
        << QStringList{"a/a1.mp3", "b/b1.mp3"};
    QTest::newRow("link to a sibling") << QStringList{"music/m.mp3", "shortcut -> music"}
                                       << QStringList{"music/m.mp3"};
    // Folder a is walked before z, so following the link at once would list the file as
    // a/early/z.mp3. The expected spelling needs links to wait until the real folders are done.
    QTest::newRow("link met before its real folder")
        << QStringList{"a/early -> ../z", "a/a.mp3", "z/z.mp3"} << QStringList{"a/a.mp3", "z/z.mp3"};
    // A link to a folder the walk would not reach is walked like a folder,
    // after the real ones.
    QTest::newRow("link to a folder walked nowhere else")
        << QStringList{"shown -> .stash", ".stash/s.mp3", "x/x.mp3"} << QStringList{"x/x.mp3", "shown/s.mp3"};
}

void FolderScanTest::linkLoopsEnd()
{
    QFETCH(QStringList, tree);
    QFETCH(QStringList, expected);

    const QString treeRoot = makeTree(QStringLiteral("loop-") + QTest::currentDataTag(), tree);
    QCOMPARE(relative(treeRoot, MusicLibrary::scanFolder(treeRoot, true)), expected);

    MusicLibrary library;
    library.open(QStringLiteral("Loop"));
    // The number returned and the number stored must both match the walk, so a file reached twice
    // would fail here too.
    QCOMPARE(library.addFolder(treeRoot, true), expected.size());
    QCOMPARE(library.trackCount(), expected.size());
    // The next row opens "Loop" again in the same database; tracks left behind would raise its
    // count.
    MusicLibrary::deleteLibrary(QStringLiteral("Loop"));
}

OV_TEST_MAIN(FolderScanTest)
#include "tst_folderscan.moc"
