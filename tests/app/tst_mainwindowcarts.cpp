/*
 * Drives a real main window through its cart wall tabs, the AUX tab and the saving of both with
 * the layout. Each test builds a MainWindow over settings that init() has just emptied, reaches
 * its parts through MainWindowTestAccess, acts by clicks, emitted tab signals or direct calls, and
 * checks tab titles, log lines and the JSON under the "cartwalls" key. Dialogs are answered by
 * handlers that must be set up before the action that opens them, because that action returns only
 * once the dialog is closed. A restart is played by destroying one window and building another
 * over the same QSettings.
 */
#include "AudioFixtures.h"
#include "EventScheduler.h"
#include "MainWindowTestAccess.h"
#include "ModalDriver.h"
#include "MusicLibrary.h"
#include "TestMain.h"
#include "carts/AuxDeck.h"
#include "carts/CartWall.h"

#include <QInputDialog>
#include <QLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// Titles come in tab order, so comparing the list checks the position of each tab as well as its
// name.
QStringList tabTexts(const QTabWidget* tabs)
{
    QStringList texts;
    for (int i = 0; i < tabs->count(); ++i)
        texts << tabs->tabText(i);
    return texts;
}

// The tabs that carry a close button, by title.
QStringList closableTabs(const QTabWidget* tabs)
{
    // Which side the close button sits on depends on the style, so both sides are looked at.
    QStringList closable;
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabBar()->tabButton(i, QTabBar::LeftSide) || tabs->tabBar()->tabButton(i, QTabBar::RightSide))
            closable << tabs->tabText(i);
    }
    return closable;
}

// Gives null when the index is out of range or the page is not a cart wall. Tabs can be moved, so
// the index is the wall's present position, not its number.
CartWall* wallAt(const QTabWidget* tabs, int index)
{
    return qobject_cast<CartWall*>(tabs->widget(index));
}

// Returns the raw bytes, so comparisons cover key order and spacing too. The result is empty when
// the key has not been written.
QByteArray wallsInSettings()
{
    return QSettings().value(QStringLiteral("cartwalls")).toByteArray();
}

// Answers the next question box with `button`, handing back its title and
// text as "title|text".
void answerQuestion(QMessageBox::StandardButton button, QString* shown)
{
    // `shown` is filled when the box appears, so the caller's string must live until then. The box
    // has to offer `button`, since QMessageBox::button() returns null for one it lacks.
    ModalDriver::whenShown<QMessageBox>([button, shown](QMessageBox* box) {
        *shown = box->windowTitle() + QLatin1Char('|') + box->text();
        box->button(button)->click();
    });
}

// Answers the next rename question with `text` (accepted) or cancels it
// when `text` is null.
void answerRename(const QString& text, QString* shown = nullptr)
{
    ModalDriver::whenShown<QInputDialog>([text, shown](QInputDialog* dialog) {
        // The third part is the text the dialog starts with, read before the answer replaces it.
        if (shown)
            *shown = dialog->windowTitle() + '|' + dialog->labelText() + '|' + dialog->textValue();
        // Null and empty differ here: QString() cancels, while "" or "   " is typed in and
        // accepted.
        if (text.isNull()) {
            dialog->reject();
            return;
        }
        dialog->setTextValue(text);
        dialog->accept();
    });
}

}  // namespace

// Qt Test calls init() before each test function and again before each data row, so no row sees
// the settings of the row before it. The tone file is made once and shared by the tests.
class MainWindowCartsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void rightPanelAtFirstStart();
    void addingAndClosingWalls();
    void lastWallCannotClose();
    void renamingTabs_data();
    void renamingTabs();
    void auxTabAndCartWallEntries();
    void wallsAreSavedWhenTheyChange();
    void wallsComeBackAfterARestart();
    void storedWalls_data();
    void storedWalls();
    void storedWallsAreCapped();
    void everyLayoutKeyRoundTrips();
    void restoredViewEntriesHidePanels();

private:
    QString m_folder;
    // Path of the tone file. Its base name, "Top of the hour", is what the tests expect as the
    // cart title and in the AUX log line.
    QString m_tone;
};

void MainWindowCartsTest::initTestCase()
{
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("mainwindowcarts"));
    m_tone = AudioFixtures::tone(m_folder + QStringLiteral("/Top of the hour.mp3"), 440, 1.0);
    // A failure here makes Qt Test skip the tests, which could not assign or play anything without
    // the file.
    QVERIFY(!m_tone.isEmpty());
}

void MainWindowCartsTest::init()
{
    QSettings settings;
    settings.clear();
    // Has to follow clear(), which would remove it again.
    settings.setValue(QStringLiteral("audio/outputDevice"), QStringLiteral("no such output"));
    // The events are kept in a file of their own, which clearing QSettings does not touch.
    QFile::remove(EventScheduler::eventsFilePath());
}

void MainWindowCartsTest::rightPanelAtFirstStart()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    window.show();
    // isVisible() on a child is true only when its window is shown too, so the visibility checks
    // below need the window up first.
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.size(), QSize(1180, 720));
    QCOMPARE(w.mainSplitter()->count(), 3);
    QCOMPARE(w.mainSplitter()->widget(2), w.rightPanel());
    QVERIFY(w.rightPanel()->isVisible());
    QCOMPARE(w.rightPanel()->layout()->contentsMargins(), QMargins());

    QTabWidget* tabs = w.cartWallTabs();
    QVERIFY(tabs->documentMode() && tabs->isMovable() && tabs->tabsClosable());
    QCOMPARE(tabTexts(tabs), QStringList({"Cart 1", "AUX"}));
    // Although the tab widget is closable, a single wall carries no close button, and neither does
    // AUX.
    QCOMPARE(closableTabs(tabs), QStringList());
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(w.cartWallCounter(), 1);
    QCOMPARE(wallAt(tabs, 0)->columnCount(), 5);
    QCOMPARE(wallAt(tabs, 0)->rowCount(), 4);
    // QCOMPARE wants both sides of the same type, hence the cast to QWidget.
    QCOMPARE(tabs->widget(1), static_cast<QWidget*>(w.auxDeck()));

    QCOMPARE(tabs->cornerWidget(Qt::TopRightCorner), static_cast<QWidget*>(w.addCartWallButton()));
    QCOMPARE(w.addCartWallButton()->text(), QStringLiteral("+"));
    QCOMPARE(w.addCartWallButton()->toolTip(), QStringLiteral("Add another cart wall"));
    QVERIFY(w.addCartWallButton()->autoRaise());

    for (QAction* entry : w.panelEntries())
        QVERIFY2(entry->isEnabled() && entry->isChecked(), qPrintable(entry->text()));

    // The walls and the deck report to the window's log.
    wallAt(tabs, 0)->button(0)->click();
    // The newest log line comes first, so first() is the message of the click just made.
    QCOMPARE(w.logTexts().first(), QStringLiteral("Cart 1: no file assigned"));
    w.auxDeck()->addItem(m_tone);
    w.auxDeck()->playItem(w.auxDeck()->list()->topLevelItem(0));
    QCOMPARE(w.logTexts().first(), QStringLiteral("AUX: playing Top of the hour"));
    w.auxDeck()->stopDeck();
}

void MainWindowCartsTest::addingAndClosingWalls()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    QTabWidget* tabs = w.cartWallTabs();

    w.addCartWallButton()->click();
    QCOMPARE(tabTexts(tabs), QStringList({"Cart 1", "Cart 2", "AUX"}));
    // The new wall goes in before AUX and becomes the current tab: index 1 of 0 to 2.
    QCOMPARE(tabs->currentIndex(), 1);
    // The second wall also gives the first one its close button, as either may now go.
    QCOMPARE(closableTabs(tabs), QStringList({"Cart 1", "Cart 2"}));

    // The AUX tab is never closed from here.
    emit tabs->tabCloseRequested(2);
    QCOMPARE(tabTexts(tabs), QStringList({"Cart 1", "Cart 2", "AUX"}));

    QString asked;
    // The handler is set before the signal is emitted. The question is answered inside the emit,
    // so `asked` can be read on the next line.
    answerQuestion(QMessageBox::No, &asked);
    emit tabs->tabCloseRequested(1);
    QCOMPARE(asked, QStringLiteral("Close cart wall|Close \"Cart 2\"? Its button assignments will be lost."));
    QCOMPARE(tabTexts(tabs), QStringList({"Cart 1", "Cart 2", "AUX"}));

    // QPointer turns null when the wall is destroyed, which shows that closing deletes the wall
    // and does not merely take its tab away.
    QPointer<CartWall> closing = wallAt(tabs, 1);
    answerQuestion(QMessageBox::Yes, &asked);
    emit tabs->tabCloseRequested(1);
    QCOMPARE(tabTexts(tabs), QStringList({"Cart 1", "AUX"}));
    QCOMPARE(closableTabs(tabs), QStringList());
    // Deletion may wait for the event loop, so this polls instead of checking once.
    QTRY_VERIFY(closing.isNull());

    // The counter never goes back: the next wall is Cart 3.
    w.addCartWallButton()->click();
    QCOMPARE(tabTexts(tabs), QStringList({"Cart 1", "Cart 3", "AUX"}));
    QCOMPARE(w.cartWallCounter(), 3);
    QCOMPARE(closableTabs(tabs), QStringList({"Cart 1", "Cart 3"}));
}

void MainWindowCartsTest::lastWallCannotClose()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    bool asked = false;
    ModalDriver::whenShown<QMessageBox>(
        [&asked](QMessageBox* box) {
            // Rejecting an unexpected box lets the emit return, so the test fails at the check
            // below rather than hanging.
            asked = true;
            box->reject();
        },
        {}, 300);
    emit w.cartWallTabs()->tabCloseRequested(0);
    // Waits longer than the 300 given to the driver, so a box that appears late is still noticed
    // before `asked` is checked.
    QTest::qWait(400);
    QVERIFY(!asked);
    QCOMPARE(tabTexts(w.cartWallTabs()), QStringList({"Cart 1", "AUX"}));
    QCOMPARE(w.logTexts().first(), QStringLiteral("The last cart wall cannot be closed."));
}

void MainWindowCartsTest::renamingTabs_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("answer");  // null: cancelled
    QTest::addColumn<QStringList>("titles");

    QTest::newRow("trimmed") << 0 << "  Jingles  " << QStringList{"Jingles", "AUX"};
    // Trimming leaves nothing, and an empty result keeps the old title.
    QTest::newRow("blanks only") << 0 << "   " << QStringList{"Cart 1", "AUX"};
    // QString() is null, which answerRename() turns into a cancel.
    QTest::newRow("cancelled") << 0 << QString() << QStringList{"Cart 1", "AUX"};
    QTest::newRow("the AUX tab") << 1 << "Beds" << QStringList{"Cart 1", "Beds"};
}

void MainWindowCartsTest::renamingTabs()
{
    QFETCH(int, tab);
    QFETCH(QString, answer);
    QFETCH(QStringList, titles);

    MainWindow window;
    MainWindowTestAccess w(window);
    QString shown;
    answerRename(answer, &shown);
    emit w.cartWallTabs()->tabBar()->tabBarDoubleClicked(tab);
    // The dialog starts with the tab's present title: for tab 1 the expected text is "Rename
    // tab|Name:|AUX".
    QCOMPARE(shown, "Rename tab|Name:|" + QStringList({"Cart 1", "AUX"}).at(tab));
    QCOMPARE(tabTexts(w.cartWallTabs()), titles);

    // A double click beside the tabs asks nothing.
    emit w.cartWallTabs()->tabBar()->tabBarDoubleClicked(-1);
    QCOMPARE(tabTexts(w.cartWallTabs()), titles);
}

void MainWindowCartsTest::auxTabAndCartWallEntries()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The panel entries are reached by position: 3 is the cart walls and 4 is AUX, so a change in
    // their order has to be followed here.
    QAction* cartWall = w.panelEntries().at(3);
    QAction* aux = w.panelEntries().at(4);
    QTabWidget* tabs = w.cartWallTabs();
    w.auxDeck()->addItem(m_tone);

    // Without the AUX tab a new wall goes at the end; the AUX tab comes back
    // after all walls with its list intact.
    aux->setChecked(false);
    QCOMPARE(tabTexts(tabs), QStringList({"Cart 1"}));
    w.addCartWallButton()->click();
    QCOMPARE(tabTexts(tabs), QStringList({"Cart 1", "Cart 2"}));
    aux->setChecked(true);
    QCOMPARE(tabTexts(tabs), QStringList({"Cart 1", "Cart 2", "AUX"}));
    QCOMPARE(closableTabs(tabs), QStringList({"Cart 1", "Cart 2"}));
    // Unchecking AUX takes away only the tab. The deck lives on, so the item added before is still
    // listed.
    QCOMPARE(w.auxDeck()->list()->topLevelItemCount(), 1);

    // Cart walls off, AUX on: the panel stays with its tabs hidden.
    cartWall->setChecked(false);
    QVERIFY(w.rightPanel()->isVisible());
    QVERIFY(!tabs->isVisible());
    // Then AUX off too: unchecking AUX alone does not hide the panel; the
    // next toggle of a panel entry does.
    aux->setChecked(false);
    QVERIFY(w.rightPanel()->isVisible());
    w.panelEntries().at(2)->setChecked(false);
    QVERIFY(!w.rightPanel()->isVisible());

    // AUX off first, then the walls: the panel goes at once.
    window.resetLayout();
    // The reset must check both entries again as well as show the panels: setChecked(false) on an
    // entry already unchecked emits nothing, and the steps below would then do nothing. It leaves
    // the walls alone, so Cart 2 stays.
    QVERIFY(w.rightPanel()->isVisible() && tabs->isVisible());
    QCOMPARE(tabTexts(tabs), QStringList({"Cart 1", "Cart 2", "AUX"}));
    aux->setChecked(false);
    cartWall->setChecked(false);
    QVERIFY(!w.rightPanel()->isVisible());
}

void MainWindowCartsTest::wallsAreSavedWhenTheyChange()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    QTabWidget* tabs = w.cartWallTabs();
    QCOMPARE(wallsInSettings(), QByteArray());  // nothing changed yet

    wallAt(tabs, 0)->fromJson({QJsonObject{{"slot", 0}, {"title", "ID"}, {"path", m_tone}, {"dur", 1000.0}}});
    wallAt(tabs, 0)->renameCart(0, QStringLiteral("Top ID"));
    // QJsonObject writes its keys sorted and the whole number 1000.0 as 1000. The colour appears
    // although the cart loaded above named none. The path is inserted as it is, which matches only
    // while it holds no character that JSON escapes.
    const QByteArray firstWall =
        R"({"carts":[{"color":"#c6ecff","dur":1000,"path":")" + m_tone.toUtf8() + R"(","slot":0,"title":"Top ID"}],)"
        R"("name":"Cart 1"})";
    QCOMPARE(wallsInSettings(), "[" + firstWall + "]");

    w.addCartWallButton()->click();
    QCOMPARE(wallsInSettings(), "[" + firstWall + R"(,{"carts":[],"name":"Cart 2"}])");

    answerRename(QStringLiteral("Beds"));
    emit tabs->tabBar()->tabBarDoubleClicked(1);
    QCOMPARE(wallsInSettings(), "[" + firstWall + R"(,{"carts":[],"name":"Beds"}])");

    // The walls' order is kept; the AUX tab's place is not.
    tabs->tabBar()->moveTab(1, 0);
    // From Cart 1, Beds, AUX the move gives Beds, Cart 1, AUX, and the stored list follows at
    // once.
    QCOMPARE(wallsInSettings(), R"([{"carts":[],"name":"Beds"},)" + firstWall + "]");
    tabs->tabBar()->moveTab(2, 1);
    QCOMPARE(tabTexts(tabs), QStringList({"Beds", "AUX", "Cart 1"}));
    // AUX now stands between the walls but has no entry in the list, so the stored bytes are the
    // same as before.
    QCOMPARE(wallsInSettings(), R"([{"carts":[],"name":"Beds"},)" + firstWall + "]");

    QString asked;
    answerQuestion(QMessageBox::Yes, &asked);
    emit tabs->tabCloseRequested(0);
    QCOMPARE(wallsInSettings(), "[" + firstWall + "]");

    // Closing Beds left AUX at index 0 and Cart 1 at index 1.
    wallAt(tabs, 1)->clearCart(0);
    // A wall without carts is still stored, with an empty list, so its tab and name are not lost.
    QCOMPARE(wallsInSettings(), QByteArray(R"([{"carts":[],"name":"Cart 1"}])"));
}

void MainWindowCartsTest::wallsComeBackAfterARestart()
{
    {
        MainWindow window;
        MainWindowTestAccess w(window);
        // This window lives only in the inner block, so it is gone before the settings are read
        // and the second window is built.
        wallAt(w.cartWallTabs(), 0)->assignFile(0, m_tone);
        w.addCartWallButton()->click();
        answerRename(QStringLiteral("Jingles"));
        emit w.cartWallTabs()->tabBar()->tabBarDoubleClicked(1);
        w.cartWallTabs()->tabBar()->moveTab(2, 0);  // AUX first: not remembered
        window.close();
    }
    const QJsonArray stored = QJsonDocument::fromJson(wallsInSettings()).array();
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored.at(0)["name"].toString(), QStringLiteral("Cart 1"));
    QCOMPARE(stored.at(0)["carts"].toArray().size(), 1);
    QCOMPARE(stored.at(0)["carts"][0]["slot"].toInt(), 0);
    QCOMPARE(stored.at(0)["carts"][0]["title"].toString(), QStringLiteral("Top of the hour"));
    // toJson() needs a document, so the second wall is wrapped in one to compare its compact text
    // as a whole.
    QCOMPARE(QJsonDocument(stored.at(1).toObject()).toJson(QJsonDocument::Compact),
             QByteArray(R"({"carts":[],"name":"Jingles"})"));

    MainWindow window;
    MainWindowTestAccess w(window);
    QCOMPARE(tabTexts(w.cartWallTabs()), QStringList({"Cart 1", "Jingles", "AUX"}));
    QCOMPARE(closableTabs(w.cartWallTabs()), QStringList({"Cart 1", "Jingles"}));
    // The counter follows the number of walls restored, not their names: Cart 1 and Jingles make
    // 2, so the next wall is Cart 3.
    QCOMPARE(w.cartWallCounter(), 2);
    QCOMPARE(wallAt(w.cartWallTabs(), 0)->cart(0).path, m_tone);
    w.addCartWallButton()->click();
    QCOMPARE(tabTexts(w.cartWallTabs()), QStringList({"Cart 1", "Jingles", "Cart 3", "AUX"}));
}

void MainWindowCartsTest::storedWalls_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("logged");  // empty: nothing logged

    // An empty list counts as nothing saved: the window starts with its one default wall and logs
    // nothing about it.
    QTest::newRow("empty array") << QByteArray("[]") << QStringList{"Cart 1", "AUX"} << QString();
    QTest::newRow("not JSON") << QByteArray("carts: yes") << QStringList{"Cart 1", "AUX"}
                              << "Cart walls: the saved walls cannot be read";
    QTest::newRow("an object") << QByteArray(R"({"name":"Cart 1"})") << QStringList{"Cart 1", "AUX"}
                               << "Cart walls: the saved walls are not a list";
    // A missing name, or one that is not a string, is replaced by the wall's position: the second
    // entry becomes Cart 2 and the third Cart 3.
    QTest::newRow("second without a name")
        << QByteArray(R"([{"name":"Morning","carts":[]},{"carts":[]},{"name":7}])")
        << QStringList{"Morning", "Cart 2", "Cart 3", "AUX"} << QString();
    // Entries that are not objects still take a place, so 3 and "x" become Cart 1 and Cart 2. Beds
    // keeps its name, but its "carts" is an object instead of a list and gives an empty wall.
    QTest::newRow("not objects") << QByteArray(R"([3,"x",{"name":"Beds","carts":{"slot":1}}])")
                                 << QStringList{"Cart 1", "Cart 2", "Beds", "AUX"} << QString();
}

void MainWindowCartsTest::storedWalls()
{
    QFETCH(QByteArray, stored);
    QFETCH(QStringList, titles);
    QFETCH(QString, logged);

    QSettings().setValue(QStringLiteral("cartwalls"), stored);
    MainWindow window;
    MainWindowTestAccess w(window);
    QCOMPARE(tabTexts(w.cartWallTabs()), titles);
    // The last title is AUX, which is not a wall: four titles mean a counter of 3.
    QCOMPARE(w.cartWallCounter(), titles.size() - 1);
    for (int i = 0; i < titles.size() - 1; ++i)
        QCOMPARE(wallAt(w.cartWallTabs(), i)->toJson(), QJsonArray());
    const QStringList log = w.logTexts();
    if (logged.isEmpty()) {
        // This line is logged at every start here, so a list holding it alone means the walls were
        // loaded without complaint.
        QCOMPARE(log, QStringList{"Scheduler: Enabled"});
    } else {
        QCOMPARE(log.size(), 2);
        // The complaint about the walls is logged before the scheduler's line, which makes it the
        // last of the two. Only its beginning is compared.
        QVERIFY2(log.last().startsWith(logged), qPrintable(log.last()));
    }
    // The stored value stays until the walls change.
    QCOMPARE(wallsInSettings(), stored);
    w.addCartWallButton()->click();
    // The first change writes a proper list, even over a value that could not be read.
    QVERIFY(QJsonDocument::fromJson(wallsInSettings()).isArray());
}

// Every wall is a grid of buttons with its own player: a settings file with
// a thousand walls must not hold up the start for minutes. The first ones
// come back, the log names what was left out, and no wall is added that
// would not come back at the next start.
void MainWindowCartsTest::storedWallsAreCapped()
{
    QJsonArray walls;
    // Seven walls more than the limit, named W1 to W107 for a limit of 100. The log texts below
    // spell out these numbers, so they must change together with maxCartWalls.
    for (int i = 1; i <= MainWindow::maxCartWalls + 7; ++i)
        walls.append(QJsonObject{{"name", QStringLiteral("W%1").arg(i)}, {"carts", QJsonArray()}});
    QSettings().setValue(QStringLiteral("cartwalls"), QJsonDocument(walls).toJson(QJsonDocument::Compact));

    MainWindow window;
    MainWindowTestAccess w(window);
    const QStringList titles = tabTexts(w.cartWallTabs());
    // One tab more than the limit, for AUX.
    QCOMPARE(titles.size(), MainWindow::maxCartWalls + 1);
    QCOMPARE(titles.first(), QStringLiteral("W1"));
    QCOMPARE(titles.at(MainWindow::maxCartWalls - 1), QStringLiteral("W%1").arg(MainWindow::maxCartWalls));
    QCOMPARE(titles.last(), QStringLiteral("AUX"));
    // Of the 7 walls left out, five are named and the other 2 only counted, which keeps the line
    // short however many there are.
    QVERIFY(w.logTexts().contains(QStringLiteral("Cart walls: only the first 100 of 107 saved walls were loaded; "
                                                 "left out: W101, W102, W103, W104, W105 and 2 more")));

    w.addCartWallButton()->click();
    // The click adds no tab: still 100 walls and AUX.
    QCOMPARE(w.cartWallTabs()->count(), MainWindow::maxCartWalls + 1);
    QCOMPARE(w.logTexts().first(), QStringLiteral("Cart walls: at most 100 walls; close one to add another"));

    // Saving the loaded walls keeps the ones left out, after them.
    w.cartWallTabs()->setTabText(0, QStringLiteral("First"));
    // setTabText() changes the title without the rename dialog. The signal, for a move from 0 to
    // 0, changes no order but sets off the save.
    emit w.cartWallTabs()->tabBar()->tabMoved(0, 0);
    const QJsonArray saved = QJsonDocument::fromJson(QSettings().value(QStringLiteral("cartwalls")).toByteArray()).array();
    // The 100 loaded walls are followed by the 7 left out, so the stored list is as long as
    // before.
    QCOMPARE(saved.size(), MainWindow::maxCartWalls + 7);
    QCOMPARE(saved.first().toObject().value("name").toString(), QStringLiteral("First"));
    QCOMPARE(saved.last().toObject().value("name").toString(), QStringLiteral("W107"));
}

void MainWindowCartsTest::everyLayoutKeyRoundTrips()
{
    // Kept outside the block so that the first window's values are still there to compare with the
    // second's.
    QRect geometry;
    QList<int> columns;
    QList<int> leftSizes;
    {
        MainWindow window;
        MainWindowTestAccess w(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Differs from the first-start size of 1180 by 720, so a window that merely fell back to
        // its default would fail below.
        window.setGeometry(QRect(40, 50, 1300, 760));
        // The window system may apply the new size later, and the splitters share out the real
        // width, so this must settle first.
        QTRY_COMPARE(window.size(), QSize(1300, 760));
        w.mainSplitter()->setSizes({250, 620, 400});
        w.leftSplitter()->setSizes({300, 250});
        // The splitter fits the wished sizes to the room it has, so the sizes it reports are kept
        // for comparison, not 250, 620 and 400.
        columns = w.mainSplitter()->sizes();
        leftSizes = w.leftSplitter()->sizes();
        geometry = window.geometry();
        // AUX stays on, so the right panel keeps its column and the sizes just noted still hold.
        w.panelEntries().at(3)->setChecked(false);  // Cart Wall
        w.setLeftTabVisible(1, false);
        // With the former tab 1 gone, index 1 is the Scheduler tab, as the stored list and the
        // tool tip below confirm.
        w.leftTabs()->setCurrentIndex(1);
        window.close();
    }

    // Read back through the settings store as a fresh reader sees it.
    QSettings settings;
    // These must be non-empty byte arrays. That includes "cartwalls", which is written here
    // although no wall was changed.
    for (const char* key : {"geometry", "windowState", "columns", "leftSplitter", "cartwalls"}) {
        const QVariant value = settings.value(QString::fromLatin1(key));
        QVERIFY2(value.typeId() == QMetaType::QByteArray && !value.toByteArray().isEmpty(), key);
    }
    // Only the cart wall entry was switched off, so it alone is expected to be false.
    const QList<std::pair<const char*, bool>> views{{"view/search", true},   {"view/log", true},
                                                    {"view/trackInfo", true}, {"view/cartWall", false},
                                                    {"view/aux", true},       {"view/toolbar", true}};
    for (const auto& [key, shown] : views)
        QVERIFY2(settings.value(QString::fromLatin1(key)).toBool() == shown, key);
    QCOMPARE(settings.value("view/leftTabs").toStringList(), QStringList({"Library", "Scheduler"}));
    QCOMPARE(settings.value("view/leftTabCurrent").toInt(), 1);
    QCOMPARE(settings.value("cartwalls").toByteArray(), QByteArray(R"([{"carts":[],"name":"Cart 1"}])"));

    MainWindow window;
    MainWindowTestAccess w(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.geometry(), geometry);
    QCOMPARE(w.mainSplitter()->sizes(), columns);
    QCOMPARE(w.leftSplitter()->sizes(), leftSizes);
    QVERIFY(!w.panelEntries().at(3)->isChecked());
    QVERIFY(!w.cartWallTabs()->isVisible());
    // The tabs are hidden but the panel is not, because AUX is still on: the same state as when
    // the entry was unchecked by hand.
    QVERIFY(w.rightPanel()->isVisible());
    QCOMPARE(w.leftTabs()->currentIndex(), 1);
    QCOMPARE(w.leftTabs()->tabToolTip(1), QStringLiteral("Scheduler"));
}

void MainWindowCartsTest::restoredViewEntriesHidePanels()
{
    QSettings settings;
    // These must be set before the window is built, which reads them as it starts.
    settings.setValue("view/aux", false);
    settings.setValue("view/search", false);
    settings.setValue("view/log", false);
    MainWindow window;
    MainWindowTestAccess w(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(tabTexts(w.cartWallTabs()), QStringList({"Cart 1"}));
    // With the walls still on, the panel stays even though it has lost its AUX tab.
    QVERIFY(w.rightPanel()->isVisible());
    // Search and log off together are enough to hide the whole left panel.
    QVERIFY(!w.leftPanel()->isVisible());

    // The AUX entry is still false from above, so the second window starts with both off and hides
    // the right panel. QSettings objects in one process share their values, so no sync is needed
    // in between.
    settings.setValue("view/cartWall", false);
    MainWindow second;
    MainWindowTestAccess s(second);
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    QVERIFY(!s.rightPanel()->isVisible());
}

// The class with Q_OBJECT is defined in this source file and not in a header, so its generated
// .moc has to be included after it.
OV_TEST_MAIN(MainWindowCartsTest)
#include "tst_mainwindowcarts.moc"
