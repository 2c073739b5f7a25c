#pragma once

#include "InternalMixFeed.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

// Reads an engine's internal mix on a thread of its own, as the outputs of
// the stream audience do, so it goes on reading while a test blocks its GUI
// thread. It keeps the audio as signed 16-bit stereo PCM (what HeardAudio
// measures), the longest wait for a block, and what it lost.
//
// A wait counts only while this thread was awake to see nothing come: a
// recorder that a busy machine holds up finds the feed's blocks waiting
// when it runs again, and its own pause is no stall of the feed (it is kept
// apart, as longestPauseMs()).
class InternalMixRecorder
{
public:
    explicit InternalMixRecorder(std::shared_ptr<const InternalMixFeed> feed)
        : m_reader(std::move(feed)), m_thread([this] { run(); })
    {
    }
    ~InternalMixRecorder() { stop(); }

    void stop()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
    }

    // From any thread: frames recorded so far, to mark where something
    // happened.
    qint64 framesSoFar() const { return m_frames.load(); }

    // After stop():
    QByteArray pcm() const { return m_pcm; }
    qint64 longestWaitMs() const { return m_longestWaitMs; }
    qint64 longestPauseMs() const { return m_longestPauseMs; }
    qint64 lostMs() const { return m_lostMs; }
    int sampleRate() const { return m_sampleRate; }

private:
    void run()
    {
        QElapsedTimer clock;
        clock.start();
        qint64 lastBlockMs = -1;
        qint64 lastLookMs = -1;
        while (m_running.load()) {
            const qint64 now = clock.elapsed();
            if (lastLookMs >= 0)
                m_longestPauseMs = std::max(m_longestPauseMs, now - lastLookMs);
            lastLookMs = now;
            const QAudioBuffer block = m_reader.next();
            if (!block.isValid()) {
                // Awake, and nothing came since the last block.
                if (lastBlockMs >= 0)
                    m_longestWaitMs = std::max(m_longestWaitMs, now - lastBlockMs);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            lastBlockMs = now;
            m_lostMs += m_reader.takeLostMs();
            append(block);
        }
    }

    void append(const QAudioBuffer& block)
    {
        const int channels = block.format().channelCount();
        m_sampleRate = block.format().sampleRate();
        const auto* samples = block.constData<float>();
        const qint64 frames = block.frameCount();
        const qsizetype at = m_pcm.size();
        m_pcm.resize(at + frames * 4);
        auto* out = reinterpret_cast<qint16*>(m_pcm.data() + at);
        for (qint64 f = 0; f < frames; ++f) {
            for (int c = 0; c < 2; ++c) {
                const float value = samples[f * channels + std::min(c, channels - 1)];
                out[f * 2 + c] = qint16(std::clamp(value, -1.0f, 1.0f) * 32767.0f);
            }
        }
        m_frames += frames;
    }

    InternalMixReader m_reader;
    std::atomic_bool m_running{true};
    std::atomic<qint64> m_frames{0};
    QByteArray m_pcm;
    qint64 m_longestWaitMs = 0;
    qint64 m_longestPauseMs = 0;
    qint64 m_lostMs = 0;
    int m_sampleRate = 0;
    std::thread m_thread;  // last: starts once the rest is made
};
