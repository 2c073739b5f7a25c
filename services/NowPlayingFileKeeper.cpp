#include "NowPlayingFileKeeper.h"

#include "NowPlayingFile.h"

#include <QTimer>

NowPlayingFileKeeper::NowPlayingFileKeeper(OnAirProbe onAir, QObject* parent)
    : QObject(parent), m_onAir(std::move(onAir)), m_settle(new QTimer(this))
{
    m_settle->setSingleShot(true);
    m_settle->setInterval(settleMs);
    connect(m_settle, &QTimer::timeout, this, &NowPlayingFileKeeper::settle);
}

void NowPlayingFileKeeper::writeStopped()
{
    m_settle->stop();
    const NowPlayingFile file = NowPlayingFile::load();
    // As typed: no tokens, no cut, no padding.
    file.writeText(file.whenStopped);
    m_showsStopped = true;
}

void NowPlayingFileKeeper::writeOnAir(const Track& track, const QString& overrideText)
{
    m_settle->stop();
    m_track = track;
    m_overrideText = overrideText;
    m_hasLine = true;
    m_showsStopped = false;
    NowPlayingFile::load().writeTrack(track, overrideText);
}

void NowPlayingFileKeeper::onPlayingChanged(bool playing)
{
    if (!playing) {
        if (!m_showsStopped)
            m_settle->start();
        return;
    }
    m_settle->stop();
    // Paused or stopped and playing again: the line comes back, its time
    // and date tokens as of now.
    if (m_showsStopped && m_hasLine)
        writeOnAir(m_track, m_overrideText);
}

void NowPlayingFileKeeper::onRowStarting()
{
    // Between tracks on air the line stays until the next one's comes; once
    // the file says "stopped", the stopped track's line is done with.
    if (m_showsStopped)
        m_hasLine = false;
}

void NowPlayingFileKeeper::settle()
{
    if (m_onAir && m_onAir())
        return;
    writeStopped();
}
