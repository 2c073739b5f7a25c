/*
 * Checks the library manager's window inside the test process: the one case initializes the music
 * library, lets prepareLibraryManagerWindow set up a plain dialog, then compares its title, size,
 * window flag and modality.
 */
#include "LibraryManagerEntry.h"
#include "MusicLibrary.h"
#include "MusicLibraryDialog.h"
#include "TestMain.h"

class LibraryManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void windowAsTheProgramShowsIt();
};

void LibraryManagerTest::windowAsTheProgramShowsIt()
{
    QVERIFY(MusicLibrary::initialize());
    MusicLibraryDialog window;
    prepareLibraryManagerWindow(window);
    QCOMPARE(window.windowTitle(), QStringLiteral("Ondiravox \u2014 Library Manager"));
    QCOMPARE(window.size(), QSize(960, 620));
    QVERIFY(window.windowFlags().testFlag(Qt::Window));
    QVERIFY(!window.isModal());
}

OV_TEST_MAIN(LibraryManagerTest)
#include "tst_librarymanager.moc"
