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
    m_timer.start();
}

void InternalMixIntake::stop()
{
    m_timer.stop();
    m_reader.reset();
}

void InternalMixIntake::takeWaiting()
{
    // Whoever takes the audio may stop this meanwhile.
    const QPointer<InternalMixIntake> alive(this);
    while (alive && m_reader) {
        const QAudioBuffer block = m_reader->next();
        if (!block.isValid())
            break;
        emit audio(block);
    }
    if (!alive || !m_reader)
        return;
    const qint64 lostMs = m_reader->takeLostMs();
    if (lostMs > 0) {
        emit logMessage(m_prefix + QStringLiteral("fell behind the air; %1 s of audio skipped")
                                       .arg(double(lostMs) / 1000.0, 0, 'f', 1));
    }
}
