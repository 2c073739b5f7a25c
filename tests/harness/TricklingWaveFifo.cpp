/*
 * Builds a whole float WAV file in memory and feeds it to a FIFO from a thread at a set pace.
 * start() fills m_bytes and m_options before it starts the thread and nothing changes them
 * afterwards, so the thread reads them without a lock. The atomics carry the rest: m_released and
 * m_quit steer the writer, and m_sent reports its progress to sentMs().
 */
#include "TricklingWaveFifo.h"

#include "SpecialFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

TricklingWaveFifo::~TricklingWaveFifo()
{
    m_quit = true;
    if (m_thread.joinable())
        m_thread.join();
}

bool TricklingWaveFifo::start(const QString& path, const Options& options)
{
    if (SpecialFiles::makeFifo(path).isEmpty())
        return false;
    m_path = path;
    m_options = options;
    // The default 3 s at 44100 Hz is 132300 frames of 8 bytes, 1058444 bytes with the header.
    const qint64 frames = qint64(std::llround(options.seconds * options.sampleRate));
    m_bytes = header(frames * frameBytes, options.sampleRate);
    m_bytes.resize(headerBytes + frames * frameBytes);
    char* out = m_bytes.data() + headerBytes;
    for (qint64 n = 0; n < frames; ++n) {
        const auto level = float(options.level * std::sin(2.0 * M_PI * options.hz * double(n) / options.sampleRate));
        for (int c = 0; c < channels; ++c, out += sizeof(float))
            qToLittleEndian(level, out);
    }
    // Call start() successfully only once per object: assigning over a thread not yet joined ends
    // the process.
    m_thread = std::thread([this] { write(); });
    return true;
}

QByteArray TricklingWaveFifo::header(qint64 dataBytes, int sampleRate)
{
    QByteArray bytes;
    const auto append32 = [&bytes](quint32 value) {
        char word[4];
        qToLittleEndian(value, word);
        bytes.append(word, 4);
    };
    const auto append16 = [&bytes](quint16 value) {
        char word[2];
        qToLittleEndian(value, word);
        bytes.append(word, 2);
    };
    bytes.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes. The fields appended here must add up to
    // headerBytes, which start() and sentMs() count on.
    append32(quint32(headerBytes - 8 + dataBytes));
    bytes.append("WAVEfmt ");
    append32(16);
    append16(3);  // IEEE float
    append16(channels);
    append32(quint32(sampleRate));
    append32(quint32(sampleRate * frameBytes));
    append16(frameBytes);
    append16(32);
    bytes.append("data");
    append32(quint32(dataBytes));
    return bytes;
}

qint64 TricklingWaveFifo::sentMs() const
{
    // Zero while only the header is out. This counts what the FIFO took; the reader may be behind
    // it.
    const qint64 audioBytes = std::max<qint64>(m_sent.load() - headerBytes, 0);
    return audioBytes / frameBytes * 1000 / m_options.sampleRate;
}

void TricklingWaveFifo::write()
{
    const QByteArray name = QFile::encodeName(m_path);
    // Opened for writing without a reader, a FIFO fails at once: the writer
    // looks again until the reader comes (or the test is over).
    int fd = -1;
    while (!m_quit) {
        fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENXIO)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(lookMs));
    }
    if (fd < 0)
        return;

    const qint64 total = m_bytes.size();
    const double bytesPerMs = double(m_options.sampleRate) * frameBytes / 1000.0;
    // The pace counts from when the reader opened the FIFO, not from start().
    QElapsedTimer clock;
    clock.start();
    qint64 sent = 0;
    while (!m_quit && sent < total) {
        qint64 due = total;
        if (!m_released) {
            // With an opening of 300 ms and a pace of 500, 1300 ms of audio are due after 2 s. The
            // amount is cut to whole frames, and the header comes on top.
            const double dueMs = m_options.openingMs + double(m_options.paceMsPerSecond) * clock.elapsed() / 1000.0;
            due = std::min(total, headerBytes + qint64(dueMs * bytesPerMs) / frameBytes * frameBytes);
        }
        if (sent >= due) {
            std::this_thread::sleep_for(std::chrono::milliseconds(lookMs));
            continue;
        }
        pollfd room{fd, POLLOUT, 0};
        // The short timeout lets the loop notice m_quit while the reader takes nothing. After a
        // timeout or a signal revents is still 0, and the loop goes round again.
        if (::poll(&room, 1, 10) < 0 && errno != EINTR)
            break;
        if (room.revents & (POLLERR | POLLHUP))
            break;  // the reader has gone
        if (!(room.revents & POLLOUT))
            continue;
        // The FIFO may take less than offered; the next round goes on from what was sent.
        const ssize_t written = ::write(fd, m_bytes.constData() + sent, size_t(std::min(due - sent, writeBytes)));
        if (written > 0) {
            sent += written;
            m_sent = sent;
        } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        }
    }
    ::close(fd);
}
