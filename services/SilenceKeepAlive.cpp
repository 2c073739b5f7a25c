/*
 * Compares the time since the last audio with idleMs on every tick and, once past it, emits the
 * silence that the clock says is due less what was already handed out, so late ticks cause no
 * drift.
 */
#include "SilenceKeepAlive.h"

SilenceKeepAlive::SilenceKeepAlive(QObject* parent)
    : QObject(parent)
{
    m_timer.setInterval(tickMs);
    connect(&m_timer, &QTimer::timeout, this, &SilenceKeepAlive::onTick);
}

void SilenceKeepAlive::setFormat(int sampleRate, int channels)
{
    m_sampleRate = sampleRate > 0 ? sampleRate : 44100;
    m_channels = channels > 0 ? channels : 1;
}

void SilenceKeepAlive::start()
{
    audioArrived();
    m_timer.start();
}

void SilenceKeepAlive::stop()
{
    m_timer.stop();
}

void SilenceKeepAlive::audioArrived()
{
    m_sinceAudio.start();
    m_silentFrames = 0;
}

void SilenceKeepAlive::onTick()
{
    if (m_sinceAudio.elapsed() <= idleMs)
        return;
    if (m_catchUp)
        m_catchUp();
    if (!m_timer.isActive())
        return;  // the owner stopped it meanwhile
    // Read again, because the catch-up may have called audioArrived and ended the gap.
    const qint64 silentMs = m_sinceAudio.elapsed() - idleMs;
    if (silentMs <= 0)
        return;
    const qint64 dueFrames = silentMs * m_sampleRate / 1000;
    const qint64 mostFrames = qint64(mostCatchUpMs) * m_sampleRate / 1000;
    // After a gap of 9000 ms at 44100 Hz with nothing sent, 352800 frames are due; the count is
    // raised to 132300, so 220500 go out.
    m_silentFrames = qMax(m_silentFrames, dueFrames - mostFrames);
    const qint64 frames = dueFrames - m_silentFrames;
    if (frames <= 0)
        return;
    m_silentFrames = dueFrames;
    emit silenceDue(QByteArray(frames * m_channels * 2, '\0'));
}
