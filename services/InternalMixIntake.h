#pragma once

#include "InternalMixFeed.h"

#include <QAudioBuffer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

// Takes the internal mix from the engine's feed (InternalMixFeed) on the
// thread of the output that owns it, every few tens of milliseconds, and
// hands it on in the order it was played: the blocks that wait, joined
// into one buffer for each run of one format, so that the output encodes
// and writes once for each look rather than once for each of the air's
// small blocks. An output that was held up longer than the feed keeps its
// audio loses the oldest of it, and says so once for each stretch lost.
//
// Lives on its owner's thread; only the feed is shared with the audio
// threads, and reading it takes no lock.
class InternalMixIntake : public QObject
{
    Q_OBJECT

public:
    static constexpr int pollMs = 40;

    // `logPrefix` begins each log line ("Broadcast: " and so on).
    explicit InternalMixIntake(const QString& logPrefix, QObject* parent = nullptr);

    // Takes what the feed gets from now on; a null feed takes nothing.
    void start(std::shared_ptr<const InternalMixFeed> feed);
    void stop();
    bool isActive() const { return m_reader.has_value(); }
    // Hands on whatever waits now (the timer does it every pollMs).
    void takeWaiting();

signals:
    void audio(const QAudioBuffer& buffer);
    void logMessage(const QString& text);

private:
    // The next blocks that wait, of one format, as one buffer; invalid when
    // none waits.
    QAudioBuffer nextRun();

    QString m_prefix;
    QTimer m_timer;
    std::optional<InternalMixReader> m_reader;
    QAudioBuffer m_pending;  // read, of another format than the run before it
};
