#include "AudioFixtures.h"
#include "FolderImport.h"
#include "LibraryTestDatabase.h"
#include "ModalDriver.h"
#include "MusicLibrary.h"
#include "MusicLibraryDialog.h"
#include "OnlineStreamDialog.h"
#include "PoolHold.h"
#include "TestMain.h"
#include "TrackTableModel.h"
#include "TrackTableWidget.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>

using namespace LibraryTestDatabase;

namespace {

QStringList makeFiles(const QString& folder, int count)
{
    return makeEmptyFiles(folder, numberedNames(QStringLiteral("Artist %1 - Song %1.mp3"), count));
}

// Four tracks that tell the filters apart.
void fillRock()
{
    MusicLibrary rock;
    rock.open(QStringLiteral("Rock"));
    rock.addTrack(makeTrack("Nina Simone", "Sinnerman", "/music/nina/sinnerman.flac", 1965, 62 * 60000 + 5000,
                            "Pastel Blues", "Jazz"));
    rock.addTrack(makeTrack("Nirvana", "Lithium", "/music/nirvana/lithium.mp3", 1991, 257000, "Nevermind", "Grunge"));
    rock.addTrack(makeTrack("Blondie", "Atomic", "/music/blondie/atomic.ogg", 1979, 275000, "Eat to the Beat",
                            "New Wave", "extended mix"));
    rock.addStream(QStringLiteral("Lakeside FM"), QStringLiteral("http://radio.example:8000/live.mp3"));
}

QStringList titles(const MusicLibraryDialog& window)
{
    QStringList shown;
    for (int row = 0; row < window.model()->rowCount(); ++row)
        shown << window.model()->trackAt(row).value_or(Track()).title;
    return shown;
}

QString countText(const MusicLibraryDialog& window)
{
    return window.countLabel()->text();
}

// Records the text of the window's adding progress dialog after each
// stored batch, and may press its Cancel button once a given text shows.
// When the dialog is shown (polished), the window's import object exists:
// the recorder hooks it then and reads the label from a queued call, which
// the import's event processing after every batch always delivers.
class ProgressRecorder : public QObject
{
public:
    ProgressRecorder(MusicLibraryDialog& window, const QString& cancelAt = QString())
        : window(window), cancelAt(cancelAt)
    {
        window.installEventFilter(this);
    }

    QStringList texts;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ChildPolished) {
            auto* progress = qobject_cast<QProgressDialog*>(static_cast<QChildEvent*>(event)->child());
            auto* import = window.findChild<FolderImport*>();
            if (progress && progress->objectName() == QLatin1String("addProgress") && import)
                connect(import, &FolderImport::batchStored, this, &ProgressRecorder::look,
                        Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void look()
    {
        auto* progress = window.findChild<QProgressDialog*>(QStringLiteral("addProgress"));
        if (!progress)
            return;
        texts << progress->labelText();
        if (!cancelAt.isEmpty() && texts.last() == cancelAt) {
            cancelAt.clear();
            emit progress->canceled();
        }
    }

    MusicLibraryDialog& window;
    QString cancelAt;
};

}  // namespace

class MusicLibraryDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void firstStartCreatesDefault();
    void buildsItsControls();
    void opensTheFirstLibraryAndCountsItsRows();
    void filters_data();
    void filters();
    void everyKeystrokeSearchesAgain();
    void resolvedLengthUpdatesItsRowInPlace();
    void activationSendsTheRowsTrack();
    void tagsOfManyLinesShowOnOneLine();
    void rowMenu_data();
    void rowMenu();
    void newLibrary();
    void deletingTheLastLibraryRecreatesDefault();
    void librariesOfAnotherProgramShowWhenShown();
    void streams();
    void anUnnamedStreamsPasswordStaysHidden_data();
    void anUnnamedStreamsPasswordStaysHidden();
    void addFiles();
    void folderInThreeBatches();
    void cancelAfterTheFirstBatch();
    void cancelDuringTheScan();
    void folderWithoutAudio();
    void verify_data();
    void verify();
};

void MusicLibraryDialogTest::init()
{
    startFresh(QStringLiteral("window-") + QTest::currentTestFunction());
    QVERIFY(MusicLibrary::initialize());
}

void MusicLibraryDialogTest::firstStartCreatesDefault()
{
    QVERIFY(MusicLibrary::libraryNames().isEmpty());
    MusicLibraryDialog window;
    QCOMPARE(MusicLibrary::libraryNames(), QStringList{"Default"});
    QCOMPARE(window.libraryBox()->currentText(), QStringLiteral("Default"));
    QCOMPARE(window.openLibrary().name, QStringLiteral("Default"));
    QCOMPARE(window.model()->rowCount(), 0);
    QCOMPARE(countText(window), QStringLiteral("Library \"Default\"  -  Tracks: 0"));

    // A second window on the same database makes no second library.
    MusicLibraryDialog second;
    QCOMPARE(MusicLibrary::libraryNames(), QStringList{"Default"});
}

void MusicLibraryDialogTest::buildsItsControls()
{
    MusicLibraryDialog window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Music Library"));
    QVERIFY(window.minimumWidth() >= 880);
    QVERIFY(window.minimumHeight() >= 560);

    QStringList menus;
    for (QAction* menu : window.findChild<QMenuBar*>()->actions()) {
        QStringList entries;
        for (QAction* entry : menu->menu()->actions())
            entries << (entry->isSeparator() ? QStringLiteral("|") : entry->text());
        menus << menu->text() + QStringLiteral(": ") + entries.join(QStringLiteral(", "));
    }
    QCOMPARE(menus, QStringList({"Library: New library..., Delete library..., |, Close",
                                 "Add: Files..., Folder..., Online stream...", "Tools: Verify (remove missing files)",
                                 "Help: "}));

    QStringList buttons;
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        buttons << button->text();
        // Enter in a search box never presses a button of the window.
        QVERIFY(!button->autoDefault());
    }
    QCOMPARE(buttons, QStringList({"New...", "Delete", "Add files...", "Add folder...", "Add stream...", "Verify",
                                   "Reset"}));

    QCOMPARE(window.quickSearchBox()->placeholderText(), QStringLiteral("title, artist, album..."));
    QCOMPARE(window.quickSearchBox()->width(), 200);
    QStringList filters;
    for (int i = 0; i < MusicLibraryDialog::FilterCount; ++i) {
        QLineEdit* box = window.filterBox(MusicLibraryDialog::Filter(i));
        QVERIFY(box->isClearButtonEnabled());
        filters << QStringLiteral("%1 %2").arg(box->placeholderText()).arg(box->width());
    }
    QCOMPARE(filters, QStringList({"Filter (all) 130", "Artist 110", "Title 110", "Album 100", "Year 46", "Genre 80",
                                   "Comment 90", "Duration 60", "File name 110"}));

    TrackTableWidget* table = window.table();
    QVERIFY(table->horizontalHeader()->stretchLastSection());
    QCOMPARE(table->contextMenuPolicy(), Qt::CustomContextMenu);
    QVERIFY(!table->isSortingEnabled());
    QCOMPARE(table->dragDropMode(), QAbstractItemView::DragOnly);
}

void MusicLibraryDialogTest::opensTheFirstLibraryAndCountsItsRows()
{
    fillRock();
    MusicLibrary::createLibrary(QStringLiteral("zulu"));
    MusicLibrary::createLibrary(QStringLiteral("Ambient"));
    MusicLibraryDialog window;
    QStringList names;
    for (int i = 0; i < window.libraryBox()->count(); ++i)
        names << window.libraryBox()->itemText(i);
    QCOMPARE(names, QStringList({"Ambient", "Rock", "zulu"}));
    QCOMPARE(countText(window), QStringLiteral("Library \"Ambient\"  -  Tracks: 0"));

    window.libraryBox()->setCurrentText(QStringLiteral("Rock"));
    QCOMPARE(countText(window), QStringLiteral("Library \"Rock\"  -  Tracks: 4"));
    // In the order of the search: artist, then title.
    QCOMPARE(titles(window), QStringList({"Atomic", "Sinnerman", "Lithium", "Lakeside FM"}));
    // The count is of the rows shown, not of the library.
    window.filterBox(MusicLibraryDialog::GenreFilter)->setText(QStringLiteral("grunge"));
    QCOMPARE(countText(window), QStringLiteral("Library \"Rock\"  -  Tracks: 1"));
}

void MusicLibraryDialogTest::filters_data()
{
    QTest::addColumn<QString>("quick");
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("shown");

    using D = MusicLibraryDialog;
    QTest::newRow("artist") << "" << int(D::ArtistFilter) << "nir" << QStringList{"Lithium"};
    QTest::newRow("title") << "" << int(D::TitleFilter) << "sinn" << QStringList{"Sinnerman"};
    QTest::newRow("album") << "" << int(D::AlbumFilter) << "pastel" << QStringList{"Sinnerman"};
    QTest::newRow("year") << "" << int(D::YearFilter) << "1979" << QStringList{"Atomic"};
    QTest::newRow("genre") << "" << int(D::GenreFilter) << "wave" << QStringList{"Atomic"};
    QTest::newRow("comment") << "" << int(D::CommentFilter) << "extended" << QStringList{"Atomic"};
    QTest::newRow("duration") << "" << int(D::DurationFilter) << "62:05" << QStringList{"Sinnerman"};
    QTest::newRow("file name") << "" << int(D::FileNameFilter) << "lithium.mp3" << QStringList{"Lithium"};
    QTest::newRow("any field") << "" << int(D::AllFields) << "nevermind" << QStringList{"Lithium"};
    QTest::newRow("quick search wins over the any-field box")
        << "atomic" << int(D::AllFields) << "nevermind" << QStringList{"Atomic"};
    QTest::newRow("a blank quick search does not")
        << "   " << int(D::AllFields) << "nevermind" << QStringList{"Lithium"};
    QTest::newRow("quick search and a field together")
        << "n" << int(D::ArtistFilter) << "nina" << QStringList{"Sinnerman"};
}

void MusicLibraryDialogTest::filters()
{
    QFETCH(QString, quick);
    QFETCH(int, box);
    QFETCH(QString, text);
    QFETCH(QStringList, shown);

    fillRock();
    MusicLibraryDialog window;
    window.libraryBox()->setCurrentText(QStringLiteral("Rock"));
    window.quickSearchBox()->setText(quick);
    window.filterBox(MusicLibraryDialog::Filter(box))->setText(text);
    QCOMPARE(titles(window), shown);

    // Reset clears every box and shows the whole library again.
    QPushButton* reset = nullptr;
    for (QPushButton* button : window.findChildren<QPushButton*>())
        if (button->text() == QLatin1String("Reset"))
            reset = button;
    QVERIFY(reset);
    reset->click();
    QCOMPARE(window.quickSearchBox()->text(), QString());
    QCOMPARE(window.filterBox(MusicLibraryDialog::Filter(box))->text(), QString());
    QCOMPARE(window.model()->rowCount(), 4);
}

void MusicLibraryDialogTest::everyKeystrokeSearchesAgain()
{
    fillRock();
    MusicLibraryDialog window;
    window.libraryBox()->setCurrentText(QStringLiteral("Rock"));
    QSignalSpy searches(window.model(), &QAbstractItemModel::modelReset);
    QTest::keyClicks(window.filterBox(MusicLibraryDialog::ArtistFilter), QStringLiteral("nin"));
    QCOMPARE(searches.size(), 3);
    QCOMPARE(titles(window), QStringList{"Sinnerman"});
}

void MusicLibraryDialogTest::resolvedLengthUpdatesItsRowInPlace()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("untimed"));
    const QString tone = AudioFixtures::tone(folder + QStringLiteral("/B - Tone.mp3"), 440, 2.0);
    QVERIFY(!tone.isEmpty());
    MusicLibrary library;
    library.open(QStringLiteral("Default"));
    library.addTrack(makeTrack("A", "First", "/music/first.mp3", 0, 1000));
    library.addTrack(Track::fromPath(tone));  // no length yet
    library.addTrack(makeTrack("C", "Last", "/music/last.mp3", 0, 1000));

    MusicLibraryDialog window;
    QCOMPARE(titles(window), QStringList({"First", "Tone", "Last"}));
    QSignalSpy resets(window.model(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(&window, &MusicLibraryDialog::librariesChanged);
    const QModelIndex cell = window.model()->index(1, TrackTableModel::Duration);
    QTRY_COMPARE_WITH_TIMEOUT(cell.data().toString(), QStringLiteral("00:02"), 20000);
    QCOMPARE(resets.size(), 0);
    QCOMPARE(titles(window), QStringList({"First", "Tone", "Last"}));
    QVERIFY(scalar(QStringLiteral("SELECT duration_ms FROM tracks WHERE title='Tone'")).toLongLong() >= 1900);
    QCOMPARE(changes.size(), 0);

    // It stays after the next search, and the file is not queued again.
    window.quickSearchBox()->setText(QStringLiteral("tone"));
    QCOMPARE(window.model()->index(0, TrackTableModel::Duration).data().toString(), QStringLiteral("00:02"));
    QVERIFY(library.filesWithoutLength().isEmpty());
}

void MusicLibraryDialogTest::activationSendsTheRowsTrack()
{
    fillRock();
    MusicLibraryDialog window;
    window.libraryBox()->setCurrentText(QStringLiteral("Rock"));
    window.resize(900, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy sent(&window, &MusicLibraryDialog::sendToPlaylist);

    const QRect streamRow = window.table()->visualRect(window.model()->index(3, 2));
    QTest::mouseClick(window.table()->viewport(), Qt::LeftButton, {}, streamRow.center());
    QTest::mouseDClick(window.table()->viewport(), Qt::LeftButton, {}, streamRow.center());
    QCOMPARE(sent.size(), 1);
    const Track stream = sent.at(0).at(0).value<Track>();
    QVERIFY(stream.isStream);
    QCOMPARE(stream.filePath, QStringLiteral("http://radio.example:8000/live.mp3"));

    // Enter does not activate, Escape does not close the window; a row
    // outside the result does nothing.
    window.table()->setFocus();
    QTest::keyClick(window.table(), Qt::Key_Return);
    QTest::keyClick(window.quickSearchBox(), Qt::Key_Escape);
    QVERIFY(window.isVisible());
    QVERIFY(QMetaObject::invokeMethod(&window, "onCellActivated", Q_ARG(int, 9), Q_ARG(int, 0)));
    QCOMPARE(sent.size(), 1);
    QVERIFY(QMetaObject::invokeMethod(&window, "onCellActivated", Q_ARG(int, 2), Q_ARG(int, 5)));
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.at(1).at(0).value<Track>().title, QStringLiteral("Lithium"));
}

// The table shows a tag's line breaks as blanks; the search still reads the
// stored tags, and the row sends the track as stored.
void MusicLibraryDialogTest::tagsOfManyLinesShowOnOneLine()
{
    MusicLibrary library;
    library.open(QStringLiteral("Default"));
    const Track stored = makeTrack("Nina\nSimone", "Sinner\r\nman\n(live)", "/music/nina/sinner\nman.flac", 1965,
                                   62 * 60000, "Pastel\tBlues", "Jazz\n");
    QVERIFY(library.addTrack(stored));
    library.addTrack(makeTrack("Nirvana", "Lithium", "/music/nirvana/lithium.mp3"));

    MusicLibraryDialog window;
    window.libraryBox()->setCurrentText(QStringLiteral("Default"));
    window.filterBox(MusicLibraryDialog::TitleFilter)->setText(QStringLiteral("sinner"));
    QCOMPARE(window.model()->rowCount(), 1);
    const auto cell = [&window](int column) { return window.model()->index(0, column).data().toString(); };
    QCOMPARE(QStringList({cell(TrackTableModel::Artist), cell(TrackTableModel::Title), cell(TrackTableModel::Album),
                          cell(TrackTableModel::Genre), cell(TrackTableModel::FileName)}),
             QStringList({"Nina Simone", "Sinner  man (live)", "Pastel Blues", "Jazz ", "sinner man.flac"}));

    QSignalSpy sent(&window, &MusicLibraryDialog::sendToPlaylist);
    QVERIFY(QMetaObject::invokeMethod(&window, "onCellActivated", Q_ARG(int, 0), Q_ARG(int, 1)));
    QCOMPARE(sent.size(), 1);
    const Track track = sent.at(0).at(0).value<Track>();
    QCOMPARE(QStringList({track.artist, track.title, track.album, track.genre, track.filePath}),
             QStringList({stored.artist, stored.title, stored.album, stored.genre, stored.filePath}));
}

void MusicLibraryDialogTest::rowMenu_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("file") << 0 << QStringList{"Add to playlist"};
    QTest::newRow("stream") << 3 << QStringList{"Add to playlist", "Edit stream\u2026"};
}

void MusicLibraryDialogTest::rowMenu()
{
    QFETCH(int, row);
    QFETCH(QStringList, entries);

    fillRock();
    MusicLibraryDialog window;
    window.libraryBox()->setCurrentText(QStringLiteral("Rock"));
    QSignalSpy sent(&window, &MusicLibraryDialog::sendToPlaylist);

    // Without a current row there is no menu.
    emit window.table()->customContextMenuRequested(QPoint(5, 5));

    window.table()->setCurrentIndex(window.model()->index(row, 1));
    QStringList shown;
    ModalDriver::whenShown<QMenu>([&](QMenu* menu) {
        for (QAction* action : menu->actions())
            shown << action->text();
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    emit window.table()->customContextMenuRequested(QPoint(5, 5));
    QCOMPARE(shown, entries);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).at(0).value<Track>().title, window.model()->trackAt(row)->title);
}

void MusicLibraryDialogTest::newLibrary()
{
    MusicLibraryDialog window;
    QSignalSpy changes(&window, &MusicLibraryDialog::librariesChanged);

    ModalDriver::whenShown<QInputDialog>([](QInputDialog* dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("New library"));
        QCOMPARE(dialog->labelText(), QStringLiteral("Library name:"));
        dialog->setTextValue(QStringLiteral("  "));
        dialog->accept();
    });
    QVERIFY(QMetaObject::invokeMethod(&window, "newLibrary"));
    QCOMPARE(MusicLibrary::libraryNames(), QStringList{"Default"});
    QCOMPARE(changes.size(), 0);

    ModalDriver::whenShown<QInputDialog>([](QInputDialog* dialog) {
        dialog->setTextValue(QStringLiteral("Jazz"));
        dialog->accept();
    });
    QVERIFY(QMetaObject::invokeMethod(&window, "newLibrary"));
    QCOMPARE(MusicLibrary::libraryNames(), QStringList({"Default", "Jazz"}));
    QCOMPARE(window.libraryBox()->currentText(), QStringLiteral("Jazz"));
    QCOMPARE(countText(window), QStringLiteral("Library \"Jazz\"  -  Tracks: 0"));
    QCOMPARE(changes.size(), 1);
}

void MusicLibraryDialogTest::deletingTheLastLibraryRecreatesDefault()
{
    MusicLibrary library;
    library.open(QStringLiteral("Default"));
    library.addTrack(makeTrack("A", "Kept on disk", "/music/a.mp3", 0, 1000));
    MusicLibraryDialog window;
    QCOMPARE(window.model()->rowCount(), 1);
    QSignalSpy changes(&window, &MusicLibraryDialog::librariesChanged);

    QString question;
    ModalDriver::whenShown<QMessageBox>([&](QMessageBox* box) {
        question = box->text();
        box->button(QMessageBox::No)->click();
    });
    QVERIFY(QMetaObject::invokeMethod(&window, "deleteLibrary"));
    QCOMPARE(question, QStringLiteral("Delete library \"Default\"? The audio files are not affected."));
    QCOMPARE(window.model()->rowCount(), 1);
    QCOMPARE(changes.size(), 0);

    ModalDriver::whenShown<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    QVERIFY(QMetaObject::invokeMethod(&window, "deleteLibrary"));
    QCOMPARE(MusicLibrary::libraryNames(), QStringList{"Default"});
    QCOMPARE(window.libraryBox()->count(), 1);
    QCOMPARE(window.model()->rowCount(), 0);
    QCOMPARE(countText(window), QStringLiteral("Library \"Default\"  -  Tracks: 0"));
    QCOMPARE(changes.size(), 1);
}

void MusicLibraryDialogTest::librariesOfAnotherProgramShowWhenShown()
{
    fillRock();
    MusicLibrary::createLibrary(QStringLiteral("Ambient"));
    MusicLibraryDialog window;
    QSignalSpy changes(&window, &MusicLibraryDialog::librariesChanged);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(changes.size(), 0);
    window.libraryBox()->setCurrentText(QStringLiteral("Rock"));
    QCOMPARE(window.model()->rowCount(), 4);

    auto boxEntries = [&window] {
        QStringList entries;
        for (int i = 0; i < window.libraryBox()->count(); ++i)
            entries << window.libraryBox()->itemText(i);
        return entries;
    };

    // Made elsewhere: listed once the window shows again, Rock stays open.
    QVERIFY(execElsewhere(QStringLiteral("INSERT INTO libraries(name) VALUES('Jazz')")));
    window.hide();
    window.show();
    QCOMPARE(boxEntries(), QStringList({"Ambient", "Jazz", "Rock"}));
    QCOMPARE(window.libraryBox()->currentText(), QStringLiteral("Rock"));
    QCOMPARE(window.model()->rowCount(), 4);
    QCOMPARE(changes.size(), 1);

    // Nothing changed: nothing is reloaded or announced.
    window.hide();
    window.show();
    QCOMPARE(changes.size(), 1);

    // The open library deleted elsewhere: the first one left opens.
    QVERIFY(execElsewhere(QStringLiteral("DELETE FROM libraries WHERE name='Rock'")));
    window.hide();
    window.show();
    QCOMPARE(boxEntries(), QStringList({"Ambient", "Jazz"}));
    QCOMPARE(window.openLibrary().name, QStringLiteral("Ambient"));
    QCOMPARE(changes.size(), 2);
}

void MusicLibraryDialogTest::streams()
{
    MusicLibraryDialog window;
    QSignalSpy changes(&window, &MusicLibraryDialog::librariesChanged);

    QString title;
    ModalDriver::whenShown<OnlineStreamDialog>([&](OnlineStreamDialog* dialog) {
        title = dialog->windowTitle();
        dialog->nameBox()->setText(QStringLiteral("Lakeside FM"));
        dialog->urlBox()->setText(QStringLiteral("  http://radio.example/live  "));
        dialog->accept();
    });
    QVERIFY(QMetaObject::invokeMethod(&window, "addStream"));
    QCOMPARE(title, QStringLiteral("Add online stream"));
    QCOMPARE(countText(window), QStringLiteral("Added online stream"));
    QCOMPARE(changes.size(), 1);
    const Track added = *window.model()->trackAt(0);
    QVERIFY(added.isStream);
    QCOMPARE(added.filePath, QStringLiteral("http://radio.example/live"));
    QCOMPARE(window.model()->index(0, 0).data().toString(), QStringLiteral("\u25C9 Online stream"));

    // Editing with the URL box cleared changes nothing.
    ModalDriver::whenShown<OnlineStreamDialog>([&](OnlineStreamDialog* dialog) {
        title = dialog->windowTitle();
        QCOMPARE(dialog->nameBox()->text(), QStringLiteral("Lakeside FM"));
        QCOMPARE(dialog->urlBox()->text(), QStringLiteral("http://radio.example/live"));
        QCOMPARE(dialog->findChild<QPushButton*>()->text(), QStringLiteral("Save"));
        dialog->urlBox()->clear();
        dialog->accept();
    });
    QVERIFY(QMetaObject::invokeMethod(&window, "editStream", Q_ARG(Track, added)));
    QCOMPARE(title, QStringLiteral("Edit online stream"));
    QCOMPARE(changes.size(), 1);
    QCOMPARE(window.model()->trackAt(0)->filePath, QStringLiteral("http://radio.example/live"));

    ModalDriver::whenShown<OnlineStreamDialog>([](OnlineStreamDialog* dialog) {
        dialog->nameBox()->setText(QStringLiteral("Lakeside Two"));
        dialog->urlBox()->setText(QStringLiteral("https://radio.example/two"));
        dialog->accept();
    });
    QVERIFY(QMetaObject::invokeMethod(&window, "editStream", Q_ARG(Track, added)));
    QCOMPARE(countText(window), QStringLiteral("Stream updated"));
    QCOMPARE(changes.size(), 2);
    QCOMPARE(window.model()->rowCount(), 1);
    QCOMPARE(window.model()->trackAt(0)->title, QStringLiteral("Lakeside Two"));
    QCOMPARE(window.model()->trackAt(0)->filePath, QStringLiteral("https://radio.example/two"));

    // A track that is not a stream opens the adding form; cancelling adds nothing.
    ModalDriver::whenShown<OnlineStreamDialog>([&](OnlineStreamDialog* dialog) {
        title = dialog->windowTitle();
        QCOMPARE(dialog->findChild<QPushButton*>()->text(), QStringLiteral("Add"));
        dialog->urlBox()->setText(QStringLiteral("http://radio.example/never"));
        dialog->reject();
    });
    QVERIFY(QMetaObject::invokeMethod(&window, "editStream", Q_ARG(Track, Track::fromPath("/music/a.mp3"))));
    QCOMPARE(title, QStringLiteral("Add online stream"));
    QCOMPARE(window.model()->rowCount(), 1);
    QCOMPARE(changes.size(), 2);
}

void MusicLibraryDialogTest::anUnnamedStreamsPasswordStaysHidden_data()
{
    QTest::addColumn<QString>("typedName");  // empty: the name field is left as shown
    QTest::addColumn<QString>("newUrl");     // empty: the address is left as it is
    QTest::addColumn<QString>("title");      // stored afterwards
    QTest::addColumn<QString>("url");

    const QString address = QStringLiteral("http://dj:s3cr%40t@radio.example:8000/live");
    const QString moved = QStringLiteral("http://dj:n3w@radio.example:8010/live");
    QTest::newRow("saved as it is") << "" << "" << QStringLiteral("http://dj:****@radio.example:8000/live") << address;
    QTest::newRow("a new address, still unnamed")
        << "" << moved << QStringLiteral("http://dj:****@radio.example:8010/live") << moved;
    QTest::newRow("given a name") << "Lakeside FM" << "" << "Lakeside FM" << address;
}

// A stream added without a name is titled with its address, its password
// masked: editing it shows that title, as the table does, and keeps the
// stream unnamed unless a name is typed; the masked text is never stored
// as the address nor as a name, and a new address gives a new title.
void MusicLibraryDialogTest::anUnnamedStreamsPasswordStaysHidden()
{
    QFETCH(QString, typedName);
    QFETCH(QString, newUrl);
    QFETCH(QString, title);
    QFETCH(QString, url);

    const QString address = QStringLiteral("http://dj:s3cr%40t@radio.example:8000/live");
    MusicLibrary library;
    library.open(QStringLiteral("Default"));
    library.addStream(QString(), address);
    MusicLibraryDialog window;
    QCOMPARE(window.openLibrary().name, QStringLiteral("Default"));
    const Track added = *window.model()->trackAt(0);
    QCOMPARE(added.title, QStringLiteral("http://dj:****@radio.example:8000/live"));
    QCOMPARE(added.filePath, address);

    QString shownName;
    QString shownUrl;
    ModalDriver::whenShown<OnlineStreamDialog>([&](OnlineStreamDialog* dialog) {
        shownName = dialog->nameBox()->text();
        shownUrl = dialog->urlBox()->text();
        if (!typedName.isEmpty())
            dialog->nameBox()->setText(typedName);
        if (!newUrl.isEmpty())
            dialog->urlBox()->setText(newUrl);
        dialog->accept();
    });
    QVERIFY(QMetaObject::invokeMethod(&window, "editStream", Q_ARG(Track, added)));
    QCOMPARE(shownName, QStringLiteral("http://dj:****@radio.example:8000/live"));
    QCOMPARE(shownUrl, address);  // the address itself is edited as it is
    QCOMPARE(window.model()->rowCount(), 1);
    QCOMPARE(window.model()->trackAt(0)->title, title);
    QCOMPARE(window.model()->trackAt(0)->filePath, url);
}

void MusicLibraryDialogTest::addFiles()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("files"));
    const QStringList audio = makeFiles(folder, 2);
    QFile(folder + QStringLiteral("/notes.txt")).open(QIODevice::WriteOnly);

    MusicLibraryDialog window;
    QSignalSpy changes(&window, &MusicLibraryDialog::librariesChanged);
    window.addFilePaths(audio + QStringList{folder + QStringLiteral("/notes.txt")});
    QCOMPARE(countText(window), QStringLiteral("Added 2 file(s)"));
    QCOMPARE(window.model()->rowCount(), 2);
    QCOMPARE(changes.size(), 1);

    window.addFilePaths({folder + QStringLiteral("/notes.txt")});
    QCOMPARE(countText(window), QStringLiteral("Added 0 file(s)"));
    QCOMPARE(changes.size(), 2);

    // Through the chooser: its "All files" entry shows names without a
    // suffix too, as "*.*" would not.
    QStringList filters;
    ModalDriver::whenShown<QFileDialog>([&](QFileDialog* dialog) {
        filters = dialog->nameFilters();
        dialog->selectFile(audio.first());
        QMetaObject::invokeMethod(dialog, "accept");
    });
    QVERIFY(QMetaObject::invokeMethod(&window, "addFiles"));
    QCOMPARE(filters, QStringList({"Audio files (*.mp3 *.wav *.ogg *.flac *.m4a *.aac *.opus *.wma)",
                                   "All files (*)"}));
    QCOMPARE(changes.size(), 3);
}

void MusicLibraryDialogTest::folderInThreeBatches()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("batches"));
    makeFiles(folder + QStringLiteral("/one"), 60);
    makeFiles(folder + QStringLiteral("/two"), 60);

    MusicLibraryDialog window;
    QSignalSpy changes(&window, &MusicLibraryDialog::librariesChanged);
    ProgressRecorder recorder(window);
    window.addFolderTree(folder);

    QCOMPARE(recorder.texts, QStringList({"Adding files to library\u2026  (50 / 120)",
                                          "Adding files to library\u2026  (100 / 120)",
                                          "Adding files to library\u2026  (120 / 120)"}));
    QCOMPARE(countText(window), QStringLiteral("Added 120 file(s) from folder"));
    QCOMPARE(window.model()->rowCount(), 120);
    QCOMPARE(changes.size(), 1);
    QVERIFY(!window.findChild<QProgressDialog*>());
    QVERIFY(!window.findChild<FolderImport*>());
}

void MusicLibraryDialogTest::cancelAfterTheFirstBatch()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("cancel"));
    makeFiles(folder, 120);

    MusicLibraryDialog window;
    QSignalSpy changes(&window, &MusicLibraryDialog::librariesChanged);
    ProgressRecorder recorder(window, QStringLiteral("Adding files to library\u2026  (50 / 120)"));
    window.addFolderTree(folder);

    QCOMPARE(recorder.texts, QStringList{"Adding files to library\u2026  (50 / 120)"});
    QCOMPARE(countText(window), QStringLiteral("Added 50 file(s) from folder"));
    QCOMPARE(window.model()->rowCount(), 50);
    QCOMPARE(window.openLibrary().trackCount(), 50);
    QCOMPARE(changes.size(), 1);
}

void MusicLibraryDialogTest::cancelDuringTheScan()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("scan"));
    makeFiles(folder, 10);

    MusicLibraryDialog window;
    QSignalSpy changes(&window, &MusicLibraryDialog::librariesChanged);
    PoolHold hold;
    QString label;
    ModalDriver::whenShown<QProgressDialog>([&](QProgressDialog* progress) {
        label = progress->labelText();
        emit progress->canceled();
        hold.release();
    });
    window.addFolderTree(folder);
    QCOMPARE(label, QStringLiteral("Scanning folder\u2026"));
    QCOMPARE(countText(window), QStringLiteral("Folder scan cancelled"));
    QCOMPARE(window.openLibrary().trackCount(), 0);
    QCOMPARE(changes.size(), 0);
}

void MusicLibraryDialogTest::folderWithoutAudio()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("no-audio"));
    QFile(folder + QStringLiteral("/cover.jpg")).open(QIODevice::WriteOnly);
    MusicLibraryDialog window;
    QSignalSpy changes(&window, &MusicLibraryDialog::librariesChanged);
    window.addFolderTree(folder);
    QCOMPARE(countText(window), QStringLiteral("No audio files found in folder"));
    QCOMPARE(changes.size(), 0);
}

void MusicLibraryDialogTest::verify_data()
{
    QTest::addColumn<QStringList>("gone");     // files removed before verifying
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<QString>("question");     // empty: no question is asked
    QTest::addColumn<QString>("folders");      // the question's informative text names these
    QTest::addColumn<QString>("outcome");      // empty: no message after the answer
    QTest::addColumn<int>("left");

    const QStringList twoFiles = {"a/Artist 000 - Song 000.mp3", "a/Artist 002 - Song 002.mp3"};
    QTest::newRow("all present") << QStringList{} << true << "" << "" << "All files present. Nothing removed." << 6;
    QTest::newRow("two missing, removed")
        << twoFiles << true << "Remove 2 missing file(s) from the library \"Default\"?" << ""
        << "Removed 2 missing file(s)." << 4;
    QTest::newRow("two missing, kept") << twoFiles << false
                                       << "Remove 2 missing file(s) from the library \"Default\"?" << "" << "" << 6;
    QTest::newRow("a folder that is not mounted")
        << QStringList{"share/"} << true << "Remove 2 missing file(s) from the library \"Default\"?"
        << "/share \u2014 not found, 2 tracks" << "Removed 2 missing file(s)." << 4;
}

void MusicLibraryDialogTest::verify()
{
    QFETCH(QStringList, gone);
    QFETCH(bool, answerYes);
    QFETCH(QString, question);
    QFETCH(QString, folders);
    QFETCH(QString, outcome);
    QFETCH(int, left);

    const QString root = TestEnvironment::makeFolder(QStringLiteral("verify-") + QTest::currentDataTag());
    MusicLibrary library;
    library.open(QStringLiteral("Default"));
    library.addFiles(makeFiles(root + QStringLiteral("/a"), 3));
    library.addFiles(makeFiles(root + QStringLiteral("/share"), 2));
    library.addStream(QStringLiteral("Live"), QStringLiteral("http://radio.example/live"));
    for (const QString& entry : gone) {
        if (entry.endsWith('/'))
            QVERIFY(QDir(root + '/' + entry).removeRecursively());
        else
            QVERIFY(QFile::remove(root + '/' + entry));
    }

    MusicLibraryDialog window;
    QSignalSpy changes(&window, &MusicLibraryDialog::librariesChanged);
    QStringList asked;
    QStringList told;
    if (!question.isEmpty()) {
        ModalDriver::whenShown<QMessageBox>([&](QMessageBox* box) {
            asked << box->text() << box->informativeText();
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
            if (!outcome.isEmpty())
                ModalDriver::whenShown<QMessageBox>([&](QMessageBox* result) {
                    told << result->text();
                    result->button(QMessageBox::Ok)->click();
                });
            box->button(answerYes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
    } else {
        ModalDriver::whenShown<QMessageBox>([&](QMessageBox* result) {
            told << result->windowTitle() + ": " + result->text();
            result->button(QMessageBox::Ok)->click();
        });
    }
    QVERIFY(QMetaObject::invokeMethod(&window, "verifyLibrary"));

    if (!question.isEmpty()) {
        QCOMPARE(asked.value(0), question);
        if (folders.isEmpty())
            QCOMPARE(asked.value(1), QString());
        else
            QVERIFY2(asked.value(1).contains(root + folders), qPrintable(asked.value(1)));
        QCOMPARE(told, outcome.isEmpty() ? QStringList{} : QStringList{outcome});
    } else {
        QCOMPARE(told, QStringList{"Verify library: " + outcome});
    }
    QCOMPARE(window.openLibrary().trackCount(), left);
    QCOMPARE(window.model()->rowCount(), left);
    QCOMPARE(changes.size(), outcome.isEmpty() ? 0 : 1);
}

OV_TEST_MAIN(MusicLibraryDialogTest)
#include "tst_musiclibrarydialog.moc"
