#pragma once

#include <QObject>
#include <QString>

class QTimer;

// Announces every write of a file's track parameters (save, rating, remove),
// so that views and players which keep parameters at hand (the playlist's
// row colours, the playing track's mix point) drop their copy and read again.
//
// The playout program and the library manager share one library database,
// so a write is also noted in the shared table `track_params_changes`; once
// watching, each process looks at that table every second and announces the
// paths that the other process wrote. Own writes are announced at once and
// only once.
class TrackParamsNotifier : public QObject
{
    Q_OBJECT

public:
    static constexpr int pollIntervalMs = 1000;
    // Notes older than this are dropped: every running program has long
    // read them.
    static constexpr int keepSeconds = 3600;

    static TrackParamsNotifier* instance();

    // Creates the shared table of changes when it is missing.
    static void ensureTable();

    // Notes a write of this process in the shared table and announces it.
    void announce(const QString& path);

    // Starts looking for writes of other processes every pollIntervalMs on
    // the open library connection (MusicLibrary::initialize calls it).
    void watchOtherProcesses();

    // One look now: announces the paths other processes wrote since the
    // last look. Quiet when the connection is not open or has no table.
    void checkOtherProcesses();

signals:
    void changed(const QString& path);

private:
    void startFromNow(const QString& databaseName);
    void dropOldNotes();

    QTimer* m_timer = nullptr;
    QString m_writer;         // this process's mark on its own notes
    QString m_databaseName;   // the file the last look was made on
    qint64 m_lastSeen = 0;    // the newest note read so far
    qint64 m_dataVersion = -1;
    int m_writesSincePruning = 0;
};
