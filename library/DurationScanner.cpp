#include "DurationScanner.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

DurationScanner::DurationScanner(QObject* parent) : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(giveUpMs);
    connect(m_timer, &QTimer::timeout, this, [this] { finishCurrent(0); });
}

void DurationScanner::enqueue(const QStringList& paths)
{
    for (const QString& path : paths) {
        if (!path.isEmpty())
            m_queue.append(path);
    }
    // A start already posted takes the new paths in turn.
    if (!m_busy && !m_startPosted)
        startNext();
}

void DurationScanner::startNext()
{
    m_startPosted = false;
    if (m_queue.isEmpty()) {
        m_busy = false;
        m_currentPath.clear();
        emit finished();
        return;
    }
    m_busy = true;
    m_currentPath = m_queue.takeFirst();

    // A fresh player per file; the old one goes from the event loop, and its
    // late signals are ignored because it is no longer the current player.
    if (m_player)
        m_player->deleteLater();
    if (m_output)
        m_output->deleteLater();
    m_player = new QMediaPlayer(this);
    m_output = new QAudioOutput(this);
    m_output->setVolume(0.0f);
    m_player->setAudioOutput(m_output);
    QMediaPlayer* player = m_player;
    connect(player, &QMediaPlayer::durationChanged, this, [this, player](qint64 ms) { onDuration(player, ms); });
    connect(player, &QMediaPlayer::mediaStatusChanged, this, [this, player] { onMediaStatus(player); });
    // The media back-end reports some files it cannot open only as an error.
    connect(player, &QMediaPlayer::errorOccurred, this, [this, player] {
        if (player == m_player)
            finishCurrent(0);
    });
    // The timer runs first: some back-ends answer inside setSource.
    m_timer->start();
    player->setSource(QUrl::fromLocalFile(m_currentPath));
}

void DurationScanner::finishCurrent(qint64 ms)
{
    if (!m_busy)
        return;
    m_busy = false;
    m_timer->stop();
    const QString path = std::exchange(m_currentPath, QString());
    if (!path.isEmpty())
        emit resolved(path, ms);
    m_startPosted = true;
    QTimer::singleShot(0, this, &DurationScanner::startNext);
}

void DurationScanner::onMediaStatus(QMediaPlayer* player)
{
    if (!m_busy || player != m_player)
        return;
    switch (player->mediaStatus()) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferedMedia:
        if (player->duration() >= 1)
            finishCurrent(player->duration());
        break;
    case QMediaPlayer::InvalidMedia:
        finishCurrent(0);
        break;
    default:
        break;
    }
}

void DurationScanner::onDuration(QMediaPlayer* player, qint64 ms)
{
    if (m_busy && player == m_player && ms > 0)
        finishCurrent(ms);
}
