/*
 * Polls a feed reader from a timer and emits what waits, joined into one buffer for each run of a
 * single format. A timer tick enters takeWaiting, which calls nextRun until nothing waits and then
 * logs the audio the reader reports as lost. The reader exists only between start and stop, so its
 * presence doubles as the active flag.
 */
#include "InternalMixIntake.h"

#include <QPointer>

InternalMixIntake::InternalMixIntake(const QString& logPrefix, QObject* parent)
    : QObject(parent), m_prefix(logPrefix), m_timer(this)
{
    m_timer.setInterval(pollMs);
    connect(&m_timer, &QTimer::timeout, this, &InternalMixIntake::takeWaiting);
}

void InternalMixIntake::start(std::shared_ptr<const InternalMixFeed> feed)
{
    if (!feed) {
        stop();
        return;
    }
    m_reader.emplace(std::move(feed));
    m_pending = QAudioBuffer();
    m_timer.start();
}

void InternalMixIntake::stop()
{
    m_timer.stop();
    m_reader.reset();
    m_pending = QAudioBuffer();
}

// Needs m_reader set, which takeWaiting checks. A format change shows only once the next block is
// read, so that block stays in m_pending: with A, A, B waiting, one call returns AA and the next
// begins with B.
QAudioBuffer InternalMixIntake::nextRun()
{
    if (m_pending.isValid() || (m_pending = m_reader->next()).isValid()) {
        const QAudioBuffer first = std::exchange(m_pending, QAudioBuffer());
        QByteArray joined;
        while ((m_pending = m_reader->next()).isValid() && m_pending.format() == first.format()) {
            if (joined.isEmpty())
                joined = QByteArray(first.constData<char>(), first.byteCount());
            joined.append(m_pending.constData<char>(), m_pending.byteCount());
        }
        return joined.isEmpty() ? first : QAudioBuffer(joined, first.format());
    }
    return {};
}

void InternalMixIntake::takeWaiting()
{
    // Whoever takes the audio may stop this meanwhile.
    const QPointer<InternalMixIntake> alive(this);
    while (alive && m_reader) {
        const QAudioBuffer run = nextRun();
        if (!run.isValid())
            break;
        emit audio(run);
    }
    if (!alive || !m_reader)
        return;
    const qint64 lostMs = m_reader->takeLostMs();
    if (lostMs > 0) {
        emit logMessage(m_prefix + QStringLiteral("fell behind the air; %1 s of audio skipped")
                                       .arg(double(lostMs) / 1000.0, 0, 'f', 1));
    }
}
