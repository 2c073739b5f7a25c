#include "AudioFixtures.h"
#include "FolderTrackScan.h"
#include "LibraryTestDatabase.h"
#include "ModalDriver.h"
#include "MusicLibrary.h"
#include "TestMain.h"
#include "search/SearchPanel.h"
#include "search/SearchResultsModel.h"

#include <QBrush>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMutex>
#include <QSignalSpy>
#include <QThreadPool>
#include <QWaitCondition>

using namespace LibraryTestDatabase;

namespace {

void fillLibraries()
{
    MusicLibrary rock;
    rock.open(QStringLiteral("Rock"));
    rock.addTrack(makeTrack("Nina Simone", "Sinnerman", "/music/nina/sinnerman.flac", 1965, 205000, "Pastel Blues",
                            "Jazz"));
    rock.addTrack(makeTrack("Nirvana", "Lithium", "/music/nirvana/lithium.mp3", 1991, 257000, "Nevermind", "Grunge",
                            "radio edit"));
    rock.addTrack(makeTrack("", "", "/music/loose/untitled take.wav"));
    rock.addStream(QStringLiteral("Lakeside FM"), QStringLiteral("http://radio.example:8000/live.mp3"));
    MusicLibrary::createLibrary(QStringLiteral("ambient"));
}

QStringList column(const SearchPanel& panel, int column)
{
    QStringList cells;
    for (int row = 0; row < panel.resultsModel()->rowCount(); ++row)
        cells << panel.resultsModel()->index(row, column).data().toString();
    return cells;
}

void chooseSource(SearchPanel& panel, const QString& text)
{
    const int index = panel.sourceBox()->findText(text);
    QVERIFY(index >= 0);
    panel.sourceBox()->setCurrentIndex(index);
    emit panel.sourceBox()->activated(index);
}

// Picks "Folder..." and the folder in the chooser that opens.
void chooseFolder(SearchPanel& panel, const QString& folder)
{
    ModalDriver::whenShown<QFileDialog>([folder](QFileDialog* dialog) {
        dialog->selectFile(folder);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    chooseSource(panel, QStringLiteral("Folder..."));
}

// `count` copies of one short MP3 without tags (so each row is named from
// its file), the first `inRoot` of them in the folder itself and the rest in
// its subfolder "more". Names start with `prefix`.
QString makeAudioTree(const QString& name, const QString& prefix, int count, int inRoot)
{
    const QString folder = TestEnvironment::makeFolder(name);
    const QString model = AudioFixtures::tone(folder + QStringLiteral("/model.mp3.tmp.mp3"), 440, 0.2);
    if (model.isEmpty() || !QDir().mkpath(folder + QStringLiteral("/more")))
        return {};
    for (int i = 0; i < count; ++i) {
        const QString sub = i < inRoot ? QString() : QStringLiteral("/more");
        const QString number = QStringLiteral("%1").arg(i, 3, 10, QChar('0'));
        const QString path = QStringLiteral("%1%2/%3 %4 - Song %4.mp3").arg(folder, sub, prefix, number);
        if (!QFile::copy(model, path))
            return {};
    }
    QFile::remove(model);
    return folder;
}

QStringList pathsIn(const SearchPanel& panel)
{
    QStringList paths;
    for (int row = 0; row < panel.resultsModel()->rowCount(); ++row)
        paths << panel.resultsModel()->index(row, 0).data(Qt::UserRole).toString();
    return paths;
}

// Sets the pace of a folder scan whatever the machine's speed. Its tag
// reader reads the files of one folder and holds the worker before file
// number heldAt until the test opens the gate. The batch not handed over yet
// holds fewer than batchSize files (an earlier one may have gone for its
// age), so by then more than batchSize files have been handed over: the
// first 200 at least. Only that folder is held; every other folder reads
// freely. The gate opens and waits for the scans' workers when it goes, so
// no worker outlives it, however the test ends; it also opens by itself
// after a hang guard.
class ReadingGate
{
public:
    static constexpr int heldAt = 2 * FolderTrackScan::batchSize + 1;

    explicit ReadingGate(const QString& folder) : m_folder(folder + QLatin1Char('/')) {}
    ~ReadingGate()
    {
        open();
        QThreadPool::globalInstance()->waitForDone();
    }

    FolderTrackScan::TagReader reader()
    {
        return [this](const QString& path, Track& track) {
            if (path.startsWith(m_folder))
                countAndMaybeHold();
            return MusicLibrary::readTags(path, track);
        };
    }

    // Whether the worker came to the gate within the hang guard.
    bool waitUntilHeld()
    {
        const QDeadlineTimer deadline(hangGuardMs);
        QMutexLocker lock(&m_mutex);
        while (!m_held) {
            if (!m_changed.wait(&m_mutex, deadline))
                return m_held;
        }
        return true;
    }

    void open()
    {
        const QMutexLocker lock(&m_mutex);
        m_open = true;
        m_changed.wakeAll();
    }

    // The files of the folder the reader was asked for, the held one included.
    int filesRead() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_filesRead;
    }

    // Whether any file was read on the thread of the window.
    bool readOnTheWindowThread() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_onWindowThread;
    }

private:
    static constexpr int hangGuardMs = 30000;

    void countAndMaybeHold()
    {
        QMutexLocker lock(&m_mutex);
        m_onWindowThread = m_onWindowThread || QThread::currentThread() == qApp->thread();
        if (++m_filesRead != heldAt)
            return;
        m_held = true;
        m_changed.wakeAll();
        // Under a hang guard too: a reader on the window's thread holds it.
        const QDeadlineTimer deadline(hangGuardMs);
        while (!m_open) {
            if (!m_changed.wait(&m_mutex, deadline))
                return;
        }
    }

    const QString m_folder;
    mutable QMutex m_mutex;
    QWaitCondition m_changed;
    int m_filesRead = 0;
    bool m_held = false;
    bool m_open = false;
    bool m_onWindowThread = false;
};

// Waits until the folder scans' workers (on the global pool) have returned,
// then delivers what they posted to this thread before they did: after this,
// nothing of a scan is still on its way.
bool scanWorkersDone()
{
    if (!QThreadPool::globalInstance()->waitForDone(30000))
        return false;
    QCoreApplication::processEvents();
    return true;
}

}  // namespace

class SearchPanelTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void noLibraryAsksForNothing();
    void sourcesKeepTheirChoice();
    void openingTheSourcesPicksUpOtherPrograms();
    void fieldQueries_data();
    void fieldQueries();
    void hitsShowAsTheyShould();
    void tagsWithLineBreaksShowOnOneLine_data();
    void tagsWithLineBreaksShowOnOneLine();
    void activationAndDrag();
    void aStreamPasswordNeverShows();
    void folderSource();
    void folderFillsWhileItIsRead();
    void anotherFolderCancelsTheScan();
    void aLibraryCancelsTheScan();
};

void SearchPanelTest::init()
{
    startFresh(QStringLiteral("search-") + QTest::currentTestFunction());
    QVERIFY(MusicLibrary::initialize());
}

void SearchPanelTest::noLibraryAsksForNothing()
{
    SearchPanel panel;
    QCOMPARE(panel.sourceBox()->count(), 1);
    QCOMPARE(panel.sourceBox()->itemText(0), QStringLiteral("Folder..."));
    QCOMPARE(panel.sourceBox()->itemData(0).toString(), QStringLiteral("@folder"));
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(panel.resultsModel()->rowCount(), 0);
    QCOMPARE(panel.hintLabel()->text(), QStringLiteral("0 tracks"));
    QCOMPARE(panel.libraryName(), QString());
    panel.setSearchSource();
    QVERIFY(!QApplication::activeModalWidget());
}

void SearchPanelTest::sourcesKeepTheirChoice()
{
    fillLibraries();
    SearchPanel panel;
    QStringList entries;
    for (int i = 0; i < panel.sourceBox()->count(); ++i)
        entries << panel.sourceBox()->itemText(i) + "=" + panel.sourceBox()->itemData(i).toString();
    QCOMPARE(entries, QStringList({"Library: ambient=ambient", "Library: Rock=Rock", "Folder...=@folder"}));
    QCOMPARE(panel.libraryName(), QStringLiteral("ambient"));

    chooseSource(panel, QStringLiteral("Library: Rock"));
    QCOMPARE(panel.libraryName(), QStringLiteral("Rock"));
    QCOMPARE(panel.hintLabel()->text(), QStringLiteral("4 tracks"));

    // A new library joins the list; the choice stays and is searched again.
    MusicLibrary jazz;
    jazz.open(QStringLiteral("Jazz"));
    MusicLibrary rock;
    rock.open(QStringLiteral("Rock"));
    rock.addTrack(makeTrack("Blondie", "Atomic", "/music/atomic.ogg", 1979, 1000));
    panel.setSearchSource();
    QCOMPARE(panel.sourceBox()->count(), 4);
    QCOMPARE(panel.sourceBox()->currentText(), QStringLiteral("Library: Rock"));
    QCOMPARE(panel.hintLabel()->text(), QStringLiteral("5 tracks"));

    // A library that is gone gives way to the first entry.
    MusicLibrary::deleteLibrary(QStringLiteral("Rock"));
    panel.setSearchSource();
    QCOMPARE(panel.sourceBox()->currentText(), QStringLiteral("Library: ambient"));
}

// The library manager makes and deletes libraries in the same file; the
// panel lists them once its source box is opened.
void SearchPanelTest::openingTheSourcesPicksUpOtherPrograms()
{
    fillLibraries();
    SearchPanel panel;
    chooseSource(panel, QStringLiteral("Library: Rock"));
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    const auto entries = [&panel] {
        QStringList texts;
        for (int i = 0; i < panel.sourceBox()->count(); ++i)
            texts << panel.sourceBox()->itemText(i);
        return texts;
    };

    QVERIFY(execElsewhere(QStringLiteral("INSERT INTO libraries(name) VALUES('Jazz')")));
    QCOMPARE(panel.sourceBox()->count(), 3);
    panel.sourceBox()->showPopup();
    panel.sourceBox()->hidePopup();
    QCOMPARE(entries(), QStringList({"Library: ambient", "Library: Jazz", "Library: Rock", "Folder..."}));
    QCOMPARE(panel.sourceBox()->currentText(), QStringLiteral("Library: Rock"));
    QCOMPARE(panel.hintLabel()->text(), QStringLiteral("4 tracks"));

    QVERIFY(execElsewhere(QStringLiteral("DELETE FROM libraries WHERE name='Rock'")));
    panel.sourceBox()->showPopup();
    panel.sourceBox()->hidePopup();
    QCOMPARE(entries(), QStringList({"Library: ambient", "Library: Jazz", "Folder..."}));
    QCOMPARE(panel.libraryName(), QStringLiteral("ambient"));
    QVERIFY(!QApplication::activeModalWidget());
}

void SearchPanelTest::fieldQueries_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("hint");

    QTest::newRow("everything") << "all" << ""
                                << QStringList{"/music/loose/untitled take.wav", "Sinnerman", "Lithium", "Lakeside FM"}
                                << "4 tracks";
    QTest::newRow("any field") << "all" << "nevermind" << QStringList{"Lithium"} << "1 track";
    QTest::newRow("artist") << "artist" << "nin" << QStringList{"Sinnerman"} << "1 track";
    QTest::newRow("artist finds no title") << "artist" << "lithium" << QStringList{} << "0 tracks";
    QTest::newRow("title") << "title" << "sinner" << QStringList{"Sinnerman"} << "1 track";
    QTest::newRow("album") << "album" << "pastel" << QStringList{"Sinnerman"} << "1 track";
    QTest::newRow("year") << "year" << "1991" << QStringList{"Lithium"} << "1 track";
    QTest::newRow("genre") << "genre" << "grunge" << QStringList{"Lithium"} << "1 track";
    QTest::newRow("comment") << "comment" << "radio" << QStringList{"Lithium"} << "1 track";
    QTest::newRow("filename") << "filename" << "sinnerman.flac" << QStringList{"Sinnerman"} << "1 track";
    // The library's own duration text, "03:25", not the column's form.
    QTest::newRow("duration") << "duration" << "03:25" << QStringList{"Sinnerman"} << "1 track";
}

void SearchPanelTest::fieldQueries()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QStringList, titles);
    QFETCH(QString, hint);

    fillLibraries();
    SearchPanel panel;
    chooseSource(panel, QStringLiteral("Library: Rock"));
    panel.fieldBox()->setCurrentIndex(panel.fieldBox()->findData(field));
    QTest::keyClicks(panel.findBox(), text);
    QCOMPARE(column(panel, SearchResultsModel::Title), titles);
    QCOMPARE(panel.hintLabel()->text(), hint);
}

void SearchPanelTest::hitsShowAsTheyShould()
{
    fillLibraries();
    SearchPanel panel;
    chooseSource(panel, QStringLiteral("Library: Rock"));
    QCOMPARE(column(panel, SearchResultsModel::Artist), QStringList({"-", "Nina Simone", "Nirvana", "Online stream"}));
    // Without a title the track's display text stands in: here its path.
    QCOMPARE(column(panel, SearchResultsModel::Title),
             QStringList({"/music/loose/untitled take.wav", "Sinnerman", "Lithium", "Lakeside FM"}));
    QCOMPARE(column(panel, SearchResultsModel::Duration), QStringList({"--:--", "03:25", "04:17", "LIVE"}));
    QCOMPARE(column(panel, SearchResultsModel::FileName),
             QStringList({"untitled take.wav", "sinnerman.flac", "lithium.mp3", ""}));

    const QColor darkCyan(0, 128, 128);
    const auto colour = [&](int row, int col) {
        return panel.resultsModel()->index(row, col).data(Qt::ForegroundRole).value<QBrush>().color();
    };
    QCOMPARE(colour(3, SearchResultsModel::Artist), darkCyan);
    QCOMPARE(colour(3, SearchResultsModel::Title), darkCyan);
    QVERIFY(!panel.resultsModel()->index(1, SearchResultsModel::Artist).data(Qt::ForegroundRole).isValid());
}

void SearchPanelTest::tagsWithLineBreaksShowOnOneLine_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("shown");

    const QString tagged = QStringLiteral("/music/odd/sinner\nman.flac");
    const QString untitled = QStringLiteral("/music/odd/loose\r\ntake.wav");
    QTest::newRow("artist") << tagged << int(SearchResultsModel::Artist) << QStringLiteral("Nina Simone");
    QTest::newRow("title, return and line feed") << tagged << int(SearchResultsModel::Title)
                                                 << QStringLiteral("Sinner  man");
    QTest::newRow("album, tab") << tagged << int(SearchResultsModel::Album) << QStringLiteral("Pastel Blues");
    QTest::newRow("genre, line separator") << tagged << int(SearchResultsModel::Genre) << QStringLiteral("Jazz Blues");
    QTest::newRow("comment of several lines") << tagged << int(SearchResultsModel::Comment)
                                              << QStringLiteral("line one line two ");
    QTest::newRow("file name") << tagged << int(SearchResultsModel::FileName) << QStringLiteral("sinner man.flac");
    QTest::newRow("title from the path") << untitled << int(SearchResultsModel::Title)
                                         << QStringLiteral("/music/odd/loose  take.wav");
}

// A hit is one line of the table whatever its tags hold; the hit itself
// keeps its tags and its path as the library stores them.
void SearchPanelTest::tagsWithLineBreaksShowOnOneLine()
{
    QFETCH(QString, path);
    QFETCH(int, column);
    QFETCH(QString, shown);

    MusicLibrary library;
    library.open(QStringLiteral("Odd tags"));
    const Track tagged = makeTrack(QStringLiteral("Nina\nSimone"), QStringLiteral("Sinner\r\nman"),
                                   QStringLiteral("/music/odd/sinner\nman.flac"), 1965, 205000,
                                   QStringLiteral("Pastel\tBlues"), QString::fromUtf16(u"Jazz\u2028Blues"),
                                   QStringLiteral("line one\nline two\n"));
    library.addTrack(tagged);
    library.addTrack(makeTrack(QString(), QString(), QStringLiteral("/music/odd/loose\r\ntake.wav")));
    SearchPanel panel;
    chooseSource(panel, QStringLiteral("Library: Odd tags"));
    const SearchResultsModel* model = panel.resultsModel();
    QCOMPARE(model->rowCount(), 2);

    const QStringList paths = pathsIn(panel);
    const int row = int(paths.indexOf(path));
    QVERIFY2(row >= 0, qPrintable(paths.join(QLatin1Char('|'))));
    QCOMPARE(model->index(row, column).data().toString(), shown);

    const Track& hit = model->tracks().at(row);
    QCOMPARE(hit.filePath, path);
    if (path == tagged.filePath) {
        QCOMPARE(hit.artist, tagged.artist);
        QCOMPARE(hit.title, tagged.title);
        QCOMPARE(hit.album, tagged.album);
        QCOMPARE(hit.comment, tagged.comment);
    }
}

void SearchPanelTest::activationAndDrag()
{
    fillLibraries();
    SearchPanel panel;
    chooseSource(panel, QStringLiteral("Library: Rock"));
    QSignalSpy activated(&panel, &SearchPanel::pathActivated);

    panel.resize(400, 500);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    TrackTableWidget* table = panel.resultsView();
    table->setFocus();
    table->setCurrentIndex(panel.resultsModel()->index(0, 1));
    QTest::keyClick(table, Qt::Key_Return);
    QCOMPARE(activated.size(), 1);
    QCOMPARE(activated.at(0).at(0).toString(), QStringLiteral("/music/loose/untitled take.wav"));
    QCOMPARE(activated.at(0).at(1).toString(), QStringLiteral("-"));

    // Dragging rows carries their paths, a stream's address as it is.
    table->selectionModel()->select(panel.resultsModel()->index(3, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table->selectionModel()->select(panel.resultsModel()->index(1, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    std::unique_ptr<QMimeData> data(table->selectionDragData());
    QCOMPARE(data->urls(), QList<QUrl>({QUrl(QStringLiteral("http://radio.example:8000/live.mp3")),
                                        QUrl::fromLocalFile(QStringLiteral("/music/nina/sinnerman.flac"))}));
}

// A stream added without a name is titled with its address; its password
// shows in no cell, while the row still hands over the whole address.
void SearchPanelTest::aStreamPasswordNeverShows()
{
    const QString address = QStringLiteral("http://dj:deckpw@radio.example:8000/live.mp3");
    MusicLibrary library;
    library.open(QStringLiteral("Streams"));
    library.addStream(QString(), address);
    library.addStream(QStringLiteral("Named"), QStringLiteral("http://dj:deckpw@other.example/live.mp3"));
    SearchPanel panel;
    chooseSource(panel, QStringLiteral("Library: Streams"));
    QCOMPARE(panel.resultsModel()->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < panel.resultsModel()->columnCount(); ++col) {
            const QString cell = panel.resultsModel()->index(row, col).data().toString();
            QVERIFY2(!cell.contains(QStringLiteral("deckpw")), qPrintable(cell));
        }
    }
    QVERIFY(column(panel, SearchResultsModel::Title).contains(QStringLiteral("http://dj:****@radio.example:8000/live.mp3")));
    QVERIFY(column(panel, SearchResultsModel::Title).contains(QStringLiteral("Named")));
    QStringList carried;
    for (int row = 0; row < 2; ++row)
        carried << panel.resultsModel()->index(row, 0).data(Qt::UserRole).toString();
    QVERIFY(carried.contains(address));
}

void SearchPanelTest::folderSource()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("search-folder"));
    makeEmptyFiles(folder, {"Band - One.mp3", "Band - Two.ogg", "notes.txt"});
    fillLibraries();
    SearchPanel panel;
    QSignalSpy logged(&panel, &SearchPanel::logMessage);

    // Cancelling the chooser goes back to the first entry.
    QString caption;
    ModalDriver::whenShown<QFileDialog>([&](QFileDialog* dialog) {
        caption = dialog->windowTitle();
        dialog->reject();
    });
    chooseSource(panel, QStringLiteral("Folder..."));
    QCOMPARE(caption, QStringLiteral("Search in folder"));
    QCOMPARE(panel.sourceBox()->currentIndex(), 0);
    QCOMPARE(logged.size(), 0);

    chooseFolder(panel, folder);
    QTRY_COMPARE(logged.size(), 1);
    QCOMPARE(logged.at(0).at(0).toString(), QStringLiteral("Search source: folder (2 files)"));
    QCOMPARE(panel.hintLabel()->text(), QStringLiteral("2 tracks"));
    QCOMPARE(panel.libraryName(), QString());
    panel.findBox()->setText(QStringLiteral("two"));
    QCOMPARE(panel.hintLabel()->text(), QStringLiteral("1 track"));

    // Refilling the list keeps the folder without asking again.
    panel.setSearchSource();
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(panel.sourceBox()->currentText(), QStringLiteral("Folder..."));
    QCOMPARE(panel.hintLabel()->text(), QStringLiteral("1 track"));
}

// The folder's tags are read on a worker thread: choosing the folder comes
// back at once, the table grows batch by batch in the order of the walk
// (each folder's files by name, then its subfolders) while the reading goes
// on, and the window's thread reads no file.
void SearchPanelTest::folderFillsWhileItIsRead()
{
    const QString folder = makeAudioTree(QStringLiteral("search-scan"), QStringLiteral("Band"), 500, 320);
    QVERIFY(!folder.isEmpty());
    ReadingGate gate(folder);
    SearchPanel panel;
    panel.setFolderTagReader(gate.reader());
    QSignalSpy logged(&panel, &SearchPanel::logMessage);
    QList<int> sizes;  // the table's size after each batch
    connect(panel.resultsModel(), &QAbstractItemModel::rowsInserted, this,
            [&] { sizes << panel.resultsModel()->rowCount(); });

    chooseFolder(panel, folder);
    QVERIFY(panel.isReadingFolder());
    QCOMPARE(panel.resultsModel()->rowCount(), 0);
    QCOMPARE(panel.hintLabel()->text(), QStringLiteral("0 tracks"));

    // The worker is held in the middle of the folder: what it handed over
    // shows while the rest is still to be read.
    QVERIFY(gate.waitUntilHeld());
    QTRY_VERIFY_WITH_TIMEOUT(panel.resultsModel()->rowCount() > FolderTrackScan::batchSize, 30000);
    QVERIFY(panel.resultsModel()->rowCount() < ReadingGate::heldAt);
    QVERIFY(panel.isReadingFolder());
    QCOMPARE(logged.size(), 0);

    gate.open();
    QTRY_VERIFY_WITH_TIMEOUT(!panel.isReadingFolder(), 30000);
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged.at(0).at(0).toString(), QStringLiteral("Search source: folder (500 files)"));
    QCOMPARE(panel.hintLabel()->text(), QStringLiteral("500 tracks"));
    QCOMPARE(pathsIn(panel), MusicLibrary::scanFolder(folder, true));
    QCOMPARE(panel.resultsModel()->index(0, SearchResultsModel::Artist).data().toString(), QStringLiteral("Band 000"));
    QCOMPARE(panel.resultsModel()->index(0, SearchResultsModel::Title).data().toString(), QStringLiteral("Song 000"));
    QVERIFY2(sizes.size() > 1, "the table did not grow by batches");
    QVERIFY(std::is_sorted(sizes.begin(), sizes.end()));
    QCOMPARE(gate.filesRead(), 500);
    QVERIFY(!gate.readOnTheWindowThread());

    // Every field search sees the whole folder once it is read.
    panel.findBox()->setText(QStringLiteral("song 3"));
    QCOMPARE(panel.hintLabel()->text(), QStringLiteral("100 tracks"));
}

// Choosing another folder while one is read: the first scan ends there and
// nothing of it reaches the table, not even a batch it had already read;
// the text in the find box filters each batch as it comes.
void SearchPanelTest::anotherFolderCancelsTheScan()
{
    const QString first = makeAudioTree(QStringLiteral("search-first"), QStringLiteral("First"), 600, 600);
    const QString second = makeAudioTree(QStringLiteral("search-second"), QStringLiteral("Second"), 300, 100);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    // The first folder's reading cannot get past the gate: it is still
    // under way when the second is chosen, however fast the machine.
    ReadingGate gate(first);
    SearchPanel panel;
    panel.setFolderTagReader(gate.reader());
    QSignalSpy logged(&panel, &SearchPanel::logMessage);
    panel.findBox()->setText(QStringLiteral("- song 1"));

    // The second folder is chosen as the first hits of the first arrive
    // (some of files 100 to 199).
    bool secondChosen = false;
    bool firstWasReading = false;
    QStringList landedLater;  // rows added since the second folder was applied
    connect(panel.resultsModel(), &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex&, int from, int to) {
        if (secondChosen) {
            for (int row = from; row <= to; ++row)
                landedLater << panel.resultsModel()->index(row, 0).data(Qt::UserRole).toString();
            return;
        }
        secondChosen = true;
        firstWasReading = panel.isReadingFolder();
        chooseFolder(panel, second);
    });
    // Applying a source lists it anew.
    connect(panel.resultsModel(), &QAbstractItemModel::modelReset, this, [&] { landedLater.clear(); });
    chooseFolder(panel, first);
    // Held in the middle of the folder, with batches handed over that this
    // thread has not received yet (it has run no event since the scan
    // began): the first hits among them choose the second folder.
    QVERIFY(gate.waitUntilHeld());
    QTRY_VERIFY_WITH_TIMEOUT(secondChosen, 30000);
    QVERIFY(firstWasReading);

    // Let the first scan's worker go on: it reads no file after the one it
    // was held before, and nothing it still hands over may land.
    gate.open();
    QTRY_VERIFY_WITH_TIMEOUT(!panel.isReadingFolder(), 30000);
    QVERIFY(scanWorkersDone());
    QCOMPARE(gate.filesRead(), ReadingGate::heldAt);

    QStringList expected = MusicLibrary::scanFolder(second, true).filter(QStringLiteral("- Song 1"));
    QCOMPARE(expected.size(), 100);
    QCOMPARE(pathsIn(panel), expected);
    QCOMPARE(landedLater, expected);
    QCOMPARE(panel.hintLabel()->text(), QStringLiteral("100 tracks"));
    QCOMPARE(logged.size(), 1);
    QCOMPARE(logged.at(0).at(0).toString(), QStringLiteral("Search source: folder (300 files)"));
    panel.findBox()->clear();
    QCOMPARE(panel.resultsModel()->rowCount(), 300);
}

// A library chosen while a folder is read ends the scan: the table holds
// the library's tracks only, and a batch the worker had handed over but
// this thread had not received yet never lands.
void SearchPanelTest::aLibraryCancelsTheScan()
{
    const QString folder = makeAudioTree(QStringLiteral("search-left"), QStringLiteral("Left"), 600, 600);
    QVERIFY(!folder.isEmpty());
    fillLibraries();
    ReadingGate gate(folder);
    SearchPanel panel;
    panel.setFolderTagReader(gate.reader());
    QSignalSpy logged(&panel, &SearchPanel::logMessage);
    chooseFolder(panel, folder);
    QVERIFY(panel.isReadingFolder());
    // Held past its first batches; this thread has run no event since the
    // scan began, so they are still on their way.
    QVERIFY(gate.waitUntilHeld());
    QCOMPARE(panel.resultsModel()->rowCount(), 0);

    chooseSource(panel, QStringLiteral("Library: Rock"));
    QVERIFY(!panel.isReadingFolder());
    gate.open();
    QVERIFY(scanWorkersDone());
    // The worker read no file after the one it was held before.
    QCOMPARE(gate.filesRead(), ReadingGate::heldAt);

    QCOMPARE(panel.libraryName(), QStringLiteral("Rock"));
    QCOMPARE(panel.hintLabel()->text(), QStringLiteral("4 tracks"));
    QCOMPARE(column(panel, SearchResultsModel::Artist), QStringList({"-", "Nina Simone", "Nirvana", "Online stream"}));
    QCOMPARE(logged.size(), 0);
}

OV_TEST_MAIN(SearchPanelTest)
#include "tst_searchpanel.moc"
