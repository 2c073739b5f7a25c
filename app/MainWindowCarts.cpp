// The right panel: the cart walls as tabs, with the "+" button that adds one,
// and the AUX deck as the last tab; and the saving and loading of the walls
// under "cartwalls". The walls are saved whenever they change, so a crash or
// a power cut keeps the operator's carts.

#include "MainWindow.h"

#include "carts/AuxDeck.h"
#include "carts/CartWall.h"

#include <QAction>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMessageBox>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Both loaded and newly added walls come from makeCartWall(), so every wall has this same grid of
// 5 by 4.
constexpr int wallColumns = 5;
constexpr int wallRows = 4;

// One settings value holds all walls together as a compact JSON array, so each save rewrites the
// whole set.
const QString cartWallsKey = QStringLiteral("cartwalls");

}  // namespace

QWidget* MainWindow::buildRightPanel()
{
    rightPanel = new QWidget;
    auto* layout = new QVBoxLayout(rightPanel);
    layout->setContentsMargins(0, 0, 0, 0);

    cartWallTabs = new QTabWidget;
    cartWallTabs->setObjectName(QStringLiteral("cartWallTabs"));
    cartWallTabs->setDocumentMode(true);
    cartWallTabs->setMovable(true);
    cartWallTabs->setTabsClosable(true);
    layout->addWidget(cartWallTabs);

    addCartWallButton = new QToolButton;
    addCartWallButton->setText(QStringLiteral("+"));
    addCartWallButton->setToolTip(QStringLiteral("Add another cart wall"));
    addCartWallButton->setAutoRaise(true);
    cartWallTabs->setCornerWidget(addCartWallButton, Qt::TopRightCorner);
    connect(addCartWallButton, &QToolButton::clicked, this, &MainWindow::onAddCartWallClicked);

    connect(cartWallTabs, &QTabWidget::tabCloseRequested, this, &MainWindow::closeCartWall);
    connect(cartWallTabs->tabBar(), &QTabBar::tabBarDoubleClicked, this, &MainWindow::renameCartWallTab);
    // The order of the walls among themselves is kept.
    connect(cartWallTabs->tabBar(), &QTabBar::tabMoved, this, &MainWindow::saveCartWalls);

    // Must run before the AUX tab is added: loading appends its tabs, and that is what leaves AUX
    // behind the walls.
    loadCartWalls();

    auxDeck = new AuxDeck;
    connect(auxDeck, &AuxDeck::logMessage, this, &MainWindow::appendLog);
    cartWallTabs->addTab(auxDeck, QStringLiteral("AUX"));
    cartWallTabs->setCurrentIndex(0);
    // The tab widget is closable as a whole, so by now every tab, AUX included, carries a close
    // button. This strips the ones that must not be there.
    updateCartWallTabButtons();
    return rightPanel;
}

// The wall is created without a parent; the caller has to put it into cartWallTabs, which then
// owns it. From here on any change it reports saves all walls, not just this one.
CartWall* MainWindow::makeCartWall()
{
    auto* wall = new CartWall(wallColumns, wallRows);
    connect(wall, &CartWall::logMessage, this, &MainWindow::appendLog);
    connect(wall, &CartWall::changed, this, &MainWindow::saveCartWalls);
    return wall;
}

// Counts by widget type rather than by position, so AUX is never counted, wherever it has been
// dragged. Gives 0 while the tab widget does not exist.
int MainWindow::cartWallCount() const
{
    int walls = 0;
    for (int i = 0; cartWallTabs && i < cartWallTabs->count(); ++i) {
        if (qobject_cast<CartWall*>(cartWallTabs->widget(i)))
            ++walls;
    }
    return walls;
}

void MainWindow::onAddCartWallClicked()
{
    addCartWall();
}

void MainWindow::addCartWall()
{
    if (!cartWallTabs)
        return;
    // More would not come back at the next start.
    if (cartWallCount() >= maxCartWalls) {
        appendLog(QStringLiteral("Cart walls: at most %1 walls; close one to add another").arg(maxCartWalls));
        return;
    }
    CartWall* wall = makeCartWall();
    // The new wall takes the index of AUX and pushes it one to the right: with Cart 1, Cart 2 and
    // AUX at 0 to 2, the wall lands at 2 and AUX moves to 3. With AUX hidden, indexOf() gives -1
    // and the wall goes to the end.
    const int auxTab = auxDeck ? cartWallTabs->indexOf(auxDeck) : -1;
    const int position = auxTab >= 0 ? auxTab : cartWallTabs->count();
    // Not lowered when a wall is closed, so a number is not handed out twice by this button during
    // a run: after closing Cart 2 of three, the next one is Cart 4.
    ++cartWallCounter;
    const int tab = cartWallTabs->insertTab(position, wall, QStringLiteral("Cart %1").arg(cartWallCounter));
    cartWallTabs->setCurrentIndex(tab);
    updateCartWallTabButtons();
    saveCartWalls();
}

void MainWindow::closeCartWall(int index)
{
    // The cast fails for AUX and for an index without a page, so only walls get past this point.
    auto* wall = qobject_cast<CartWall*>(cartWallTabs->widget(index));
    if (!wall)
        return;
    if (cartWallCount() < 2) {
        appendLog(QStringLiteral("The last cart wall cannot be closed."));
        return;
    }
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Close cart wall"),
        QStringLiteral("Close \"%1\"? Its button assignments will be lost.").arg(cartWallTabs->tabText(index)),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // The tab may have moved while the question was open.
    cartWallTabs->removeTab(cartWallTabs->indexOf(wall));
    // removeTab() only takes the page out of the tabs and does not delete it. The wall is already
    // out when saveCartWalls() walks the tabs, so the save no longer contains it.
    wall->deleteLater();
    updateCartWallTabButtons();
    saveCartWalls();
}

void MainWindow::renameCartWallTab(int index)
{
    // A double click on the bar beside the tabs arrives as -1.
    if (index < 0)
        return;
    QWidget* page = cartWallTabs->widget(index);
    bool ok = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("Rename tab"), QStringLiteral("Name:"),
                                               QLineEdit::Normal, cartWallTabs->tabText(index), &ok)
                             .trimmed();
    // The page is remembered instead of its index, because tabs can move or go while the prompt is
    // open; -1 means the page is no longer there.
    const int tab = cartWallTabs->indexOf(page);
    if (!ok || name.isEmpty() || tab < 0)
        return;
    cartWallTabs->setTabText(tab, name);
    saveCartWalls();
}

// Brings the close buttons in line with the number of walls; call it after each change to the set
// of tabs. With two walls and AUX, both walls keep a button and AUX loses its own; with a single
// wall no tab has one.
void MainWindow::updateCartWallTabButtons()
{
    if (!cartWallTabs)
        return;
    QTabBar* bar = cartWallTabs->tabBar();
    const int walls = cartWallCount();
    // With two walls or more every wall can be closed again: turning the
    // close buttons off and on gives each tab one.
    if (walls >= 2) {
        cartWallTabs->setTabsClosable(false);
        cartWallTabs->setTabsClosable(true);
    }
    for (int i = 0; i < cartWallTabs->count(); ++i) {
        if (walls >= 2 && qobject_cast<CartWall*>(cartWallTabs->widget(i)))
            continue;
        // The style decides on which side the close button sits, so both are checked. Setting
        // nullptr only detaches the button, hence the separate deletion.
        for (QTabBar::ButtonPosition side : {QTabBar::LeftSide, QTabBar::RightSide}) {
            if (QWidget* button = bar->tabButton(i, side)) {
                bar->setTabButton(i, side, nullptr);
                button->deleteLater();
            }
        }
    }
}

void MainWindow::refreshCartWallTabs()
{
    if (cartWallTabs)
        updateCartWallTabButtons();
}

// Hiding takes the tab out but keeps the deck itself, so showing it again brings back the same
// object, as the last tab. The refresh is needed because a newly added tab gets a close button.
void MainWindow::setAuxTabVisible(bool visible)
{
    if (!cartWallTabs || !auxDeck)
        return;
    const int tab = cartWallTabs->indexOf(auxDeck);
    if (visible && tab < 0)
        cartWallTabs->addTab(auxDeck, QStringLiteral("AUX"));
    else if (!visible && tab >= 0)
        cartWallTabs->removeTab(tab);
    refreshCartWallTabs();
}

void MainWindow::onAuxPanelToggled(bool checked)
{
    setAuxTabVisible(checked);
}

void MainWindow::saveCartWalls()
{
    if (!cartWallTabs)
        return;
    QJsonArray walls;
    for (int i = 0; i < cartWallTabs->count(); ++i) {
        const auto* wall = qobject_cast<CartWall*>(cartWallTabs->widget(i));
        if (!wall)
            continue;
        QJsonObject entry;
        entry.insert(QStringLiteral("name"), cartWallTabs->tabText(i));
        entry.insert(QStringLiteral("carts"), wall->toJson());
        walls.append(entry);
    }
    // Walls beyond the limit at loading are carried along behind the shown ones; otherwise the
    // first save would erase them. Once a shown wall is closed, the first of these moves within
    // the limit at the next start.
    for (const QJsonValue& leftOut : std::as_const(cartWallsLeftOut))
        walls.append(leftOut);
    QSettings settings;
    settings.setValue(cartWallsKey, QJsonDocument(walls).toJson(QJsonDocument::Compact));
    // Forces the write now, so that status() reports on this save.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        appendLog(QStringLiteral("Cart walls: could not be saved to ") + settings.fileName());
}

void MainWindow::loadCartWalls()
{
    const QByteArray stored = QSettings().value(cartWallsKey).toByteArray();
    QJsonArray walls;
    if (!stored.isEmpty()) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(stored, &error);
        if (error.error != QJsonParseError::NoError)
            appendLog(QStringLiteral("Cart walls: the saved walls cannot be read (%1); starting with one empty wall")
                          .arg(error.errorString()));
        else if (!document.isArray())
            appendLog(QStringLiteral("Cart walls: the saved walls are not a list; starting with one empty wall"));
        else
            walls = document.array();
    }

    cartWallsLeftOut.clear();
    if (walls.size() > maxCartWalls) {
        // Has to come before the trimming, since it works out the surplus from the full list.
        logLeftOutCartWalls(walls);
        // Taken from the back and put in front, so the order survives: with A and B left over, B
        // is moved first, then A ahead of it.
        while (walls.size() > maxCartWalls)
            cartWallsLeftOut.prepend(walls.takeAt(walls.size() - 1));
    }

    cartWallCounter = 0;
    if (walls.isEmpty()) {
        cartWallTabs->addTab(makeCartWall(), QStringLiteral("Cart 1"));
        cartWallCounter = 1;
        return;
    }
    for (const QJsonValue& element : std::as_const(walls)) {
        const QJsonObject entry = element.toObject();
        CartWall* wall = makeCartWall();
        // An entry without a usable "carts" list still becomes a wall, filled from an empty array.
        wall->fromJson(entry.value(QStringLiteral("carts")).toArray());
        const QJsonValue name = entry.value(QStringLiteral("name"));
        // The counter still holds the number of walls before this one, so an unnamed third wall
        // becomes Cart 3.
        const QString title = name.isString() ? name.toString() : QStringLiteral("Cart %1").arg(cartWallCounter + 1);
        cartWallTabs->addTab(wall, title);
        ++cartWallCounter;
    }
}

// Expects more than maxCartWalls entries. Names at most five: with eight left out, the line lists
// five and ends in "and 3 more". An unnamed wall is called by its place in the saved list.
void MainWindow::logLeftOutCartWalls(const QJsonArray& walls)
{
    constexpr int namesShown = 5;
    QStringList names;
    for (qsizetype i = maxCartWalls; i < walls.size() && names.size() < namesShown; ++i) {
        const QJsonValue name = walls.at(i).toObject().value(QStringLiteral("name"));
        names << (name.isString() ? name.toString() : QStringLiteral("Cart %1").arg(i + 1));
    }
    const qsizetype leftOut = walls.size() - maxCartWalls;
    QString list = names.join(QStringLiteral(", "));
    if (leftOut > names.size())
        list += QStringLiteral(" and %1 more").arg(leftOut - names.size());
    // The names go in last, so a percent sign followed by a digit in a wall's name is not taken
    // for a placeholder.
    appendLog(QStringLiteral("Cart walls: only the first %1 of %2 saved walls were loaded; left out: %3")
                  .arg(maxCartWalls)
                  .arg(walls.size())
                  .arg(list));
}
