#include "MainWindow.h"

#include <QIcon>

namespace {
const QString productName = QStringLiteral("Ondiravox");
const QString productVersion = QStringLiteral("1.0.0");
}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("%1 (%2)").arg(productName, productVersion));
    setWindowIcon(QIcon(QStringLiteral(":/appicon.png")));
    resize(1180, 720);
    setAcceptDrops(true);
}

MainWindow::~MainWindow() = default;
