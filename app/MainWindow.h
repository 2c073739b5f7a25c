#pragma once

#include <QMainWindow>
#include <QStringList>

// The playout program's main window. It owns the playlists, the engine and
// every service for the whole run; its implementation is split into files by
// concern (construction, menus, playlists, commands, events, services).
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Turns file paths and stream addresses into rows of the viewed playlist.
    void addPathsToPlaylist(const QStringList& paths);

    // Starts playback of the first row when "playback/resumeOnStart" is set
    // and the playlist is not empty.
    void resumeOnStart();

    // Paths handed over before the playlists can take them, in arrival order.
    QStringList pendingPaths() const { return m_pendingPaths; }

private:
    QStringList m_pendingPaths;
};
