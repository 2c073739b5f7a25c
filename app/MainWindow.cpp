/*
 * Gives the main window its title, icon, starting size and drop support.
 */
#include "MainWindow.h"

#include "ProductIdentity.h"

#include <QIcon>

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("%1 (%2)").arg(ProductIdentity::name(), ProductIdentity::version()));
    setWindowIcon(QIcon(QStringLiteral(":/appicon.png")));
    resize(1180, 720);
    // Without this, Qt never calls dragEnterEvent or dropEvent on the window.
    setAcceptDrops(true);
}

MainWindow::~MainWindow() = default;
