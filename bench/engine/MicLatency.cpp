/*
 * Measures the way from the FIFO microphone through an AudioInput to the null output, as heard on
 * its monitor. For the latency, a thread writes clicks into the FIFO while the calling thread's
 * event loop reads parec's output and times the loud onsets; both count from one start on the
 * steady clock, so the two lists can be compared directly. The other measure speaks a steady tone,
 * holds up the calling thread and looks for silences in the recording.
 */
#include "MicLatency.h"

#include "AudioInput.h"
#include "HeardAudio.h"
#include "SoundServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int rate = 44100;
constexpr int pieceMs = 10;
constexpr int warmUpMs = 3000;  // the output's stream settles first
constexpr int clickCount = 10;
constexpr int clickSpacingMs = 500;
// A click peaks at 20000, so it still counts as loud when it arrives at half its level.
constexpr int loudSample = 8000;

double msSince(Clock::time_point start, Clock::time_point at)
{
    return std::chrono::duration<double, std::milli>(at - start).count();
}

// Mono 16-bit sine at half of full scale, as the FIFO microphone takes it.
QByteArray tone(int ms)
{
    const int count = rate * ms / 1000;
    QByteArray pcm(count * 2, '\0');
    auto* samples = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < count; ++i)
        samples[i] = qint16(16384 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / rate));
    return pcm;
}

QByteArray piece(bool click)
{
    const int count = rate * pieceMs / 1000;
    QByteArray pcm(count * 2, '\0');
    if (click) {
        auto* samples = reinterpret_cast<qint16*>(pcm.data());
        for (int i = 0; i < count; ++i)
            samples[i] = qint16(20000 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / rate));
    }
    return pcm;
}

// Writes 10 ms pieces into the FIFO as their time comes, a click every
// clickSpacingMs after the warm-up, and notes when each click went in.
class MicFeeder
{
public:
    MicFeeder(Clock::time_point start) : m_start(start) {}
    ~MicFeeder() { finish(); }

    bool begin()
    {
        // Opening a FIFO for writing only waits until something has it open for reading.
        m_fd = ::open(QFile::encodeName(SoundServer::micFifoPath()).constData(), O_WRONLY);
        if (m_fd < 0)
            return false;
        m_thread = std::thread([this] { run(); });
        return true;
    }

    void finish()
    {
        // The order matters: the thread sees the flag before its next piece, and the descriptor is
        // closed only after the join, so no write can reach a closed one. A second call, such as
        // the destructor's, finds nothing left to do.
        m_quit = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    QList<double> clickTimes()
    {
        std::lock_guard lock(m_mutex);
        return m_clicks;
    }

private:
    void run()
    {
        const QByteArray silence = piece(false);
        const QByteArray click = piece(true);
        const int clickEvery = clickSpacingMs / pieceMs;
        for (int index = 0; !m_quit; ++index) {
            // Each piece is due at a time counted from the start, so delays do not add up; a piece
            // already overdue is written at once.
            std::this_thread::sleep_until(m_start + std::chrono::milliseconds(index * pieceMs));
            const int sinceWarmUp = index - warmUpMs / pieceMs;
            // With 10 ms pieces the warm-up takes 300 of them and a click comes every 50: indexes
            // 300, 350 and so on up to 750, ten in all.
            const bool isClick = sinceWarmUp >= 0 && sinceWarmUp % clickEvery == 0
                                 && sinceWarmUp / clickEvery < clickCount;
            if (isClick) {
                // Timed before the write, so any wait for room in the FIFO counts as latency.
                std::lock_guard lock(m_mutex);
                m_clicks << msSince(m_start, Clock::now());
            }
            const QByteArray& data = isClick ? click : silence;
            if (::write(m_fd, data.constData(), size_t(data.size())) != data.size())
                return;
        }
    }

    Clock::time_point m_start;
    int m_fd = -1;
    std::thread m_thread;
    std::atomic_bool m_quit{false};
    std::mutex m_mutex;
    QList<double> m_clicks;
};

}  // namespace

double micToOutputLatencyMs(int monitorLatencyMs)
{
    const Clock::time_point start = Clock::now();

    // What the null output plays, each loud onset timed by when its chunk
    // arrived less the audio that followed it in the chunk.
    QProcess monitor;
    monitor.start(QStringLiteral("parec"), {QStringLiteral("--device=ov_null.monitor"), QStringLiteral("--format=s16le"),
                                            QStringLiteral("--rate=44100"), QStringLiteral("--channels=1"),
                                            QStringLiteral("--latency-msec=%1").arg(monitorLatencyMs),
                                            QStringLiteral("--raw")});
    if (!monitor.waitForStarted(5000))
        return -1.0;
    QList<double> heard;
    QByteArray partial;
    qint64 sampleIndex = 0;
    // A full second before the first sample, so a loud sample at the very beginning still counts
    // as an onset.
    qint64 lastLoud = -rate;
    // Runs in the calling thread, from its event loop during the wait below, so `heard` needs no
    // lock.
    QObject::connect(&monitor, &QProcess::readyReadStandardOutput, [&] {
        const double now = msSince(start, Clock::now());
        partial += monitor.readAllStandardOutput();
        const qsizetype count = partial.size() / 2;
        const auto* samples = reinterpret_cast<const qint16*>(partial.constData());
        for (qsizetype i = 0; i < count; ++i, ++sampleIndex) {
            if (std::abs(int(samples[i])) <= loudSample)
                continue;
            // The sine drops below the threshold many times within one click, so a new onset needs
            // more than 4410 samples (100 ms) since the last loud one. In a chunk of 441 samples,
            // an onset at i = 0 is timed 10 ms before `now`.
            if (sampleIndex - lastLoud > rate / 10)  // a new click, not the rest of one
                heard << now - double(count - i) * 1000.0 / rate;
            lastLoud = sampleIndex;
        }
        // Only whole samples are removed; an odd last byte waits for the other half of its sample
        // in the next read.
        partial.remove(0, count * 2);
    });

    AudioInput input;
    input.setInputDeviceName(SoundServer::fifoInput().description());
    input.setOutputDeviceName(SoundServer::nullOutput().description());
    input.start();
    MicFeeder feeder(start);
    if (!input.isActive() || !feeder.begin())
        return -1.0;
    QTest::qWait(warmUpMs + clickCount * clickSpacingMs + 1000);
    feeder.finish();
    input.stop();
    monitor.kill();
    monitor.waitForFinished(3000);

    // Each click against the first onset heard after it.
    QList<double> latencies;
    for (const double written : feeder.clickTimes()) {
        // A click written at 3000 and heard at 3042 gives 42 ms. Had it been lost, the next onset,
        // near 3542, would be 542 ms away and is dropped by the spacing limit. The 5 ms allow for
        // an onset timed slightly early.
        const auto found = std::find_if(heard.begin(), heard.end(), [&](double at) { return at > written - 5.0; });
        if (found != heard.end() && *found - written < clickSpacingMs)
            latencies << *found - written;
    }
    if (latencies.size() < clickCount / 2) {
        std::fprintf(stderr, "mic latency: only %lld of %d clicks were heard\n", qlonglong(latencies.size()), clickCount);
        return -1.0;
    }
    std::sort(latencies.begin(), latencies.end());
    return latencies.at(latencies.size() / 2);
}

double micGuiBlockLongestSilenceMs(int holdMs)
{
    AudioInput input;
    input.setInputDeviceName(SoundServer::fifoInput().description());
    input.setOutputDeviceName(SoundServer::nullOutput().description());
    input.start();
    // The output's new stream settles first.
    if (!input.isActive() || !SoundServer::speakIntoMic(tone(2000)))
        return -1.0;
    QTest::qWait(500);

    SoundServer::MonitorRecorder recorder;
    SoundServer::MicSpeaker speaker;
    // The tone outlasts the hold by 2 s: after the 700 ms wait below, about 1300 ms of it are left
    // to be heard once the thread is free again.
    if (!recorder.start() || !speaker.speak(tone(holdMs + 2000)))
        return -1.0;
    QTest::qWait(700);
    QElapsedTimer held;
    held.start();
    // A busy loop rather than qWait, which would keep the thread's events running.
    while (held.elapsed() < holdMs) {
    }
    if (!speaker.waitUntilSpoken())
        return -1.0;
    QTest::qWait(500);
    const QByteArray heard = recorder.stop();
    input.stop();
    // Checked first because a recording without the tone could not tell a dropout from a tone that
    // never came through.
    if (HeardAudio::loudMs(heard, 0.4) < holdMs)
        return -1.0;  // the tone was not heard at all
    const QList<int> silences = HeardAudio::silencesMs(heard);
    return silences.isEmpty() ? 0.0 : double(*std::max_element(silences.begin(), silences.end()));
}
