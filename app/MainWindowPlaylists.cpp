#include "MainWindow.h"

void MainWindow::addPathsToPlaylist(const QStringList& paths)
{
    m_pendingPaths += paths;
}

void MainWindow::resumeOnStart()
{
    // Nothing can play until the first playlist holds rows.
}
