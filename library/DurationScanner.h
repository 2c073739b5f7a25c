#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QAudioOutput;
class QMediaPlayer;
class QTimer;

// Finds the playing length of local audio files that arrived without one,
// one file at a time, with a silent media player that only opens each file.
// Every queued path is answered once with `resolved` (0 when the file cannot
// be opened or gives no length within 6 s), in queue order; `finished` comes
// whenever the queue runs dry. The owner decides what to do with the lengths.
class DurationScanner : public QObject
{
    Q_OBJECT

public:
    static constexpr int giveUpMs = 6000;

    explicit DurationScanner(QObject* parent = nullptr);

    // Appends the non-empty paths and starts at once when idle.
    void enqueue(const QStringList& paths);

signals:
    void resolved(const QString& path, qlonglong ms);
    void finished();

private:
    void startNext();
    void finishCurrent(qint64 ms);
    void onMediaStatus(QMediaPlayer* player);
    void onDuration(QMediaPlayer* player, qint64 ms);

    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
    QTimer* m_timer = nullptr;
    QStringList m_queue;
    QString m_currentPath;
    bool m_busy = false;
    bool m_startPosted = false;  // the next file starts from the event loop
};
