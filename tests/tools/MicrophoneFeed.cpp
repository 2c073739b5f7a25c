/*
 * Sends PCM through the microphone FIFO and measures what arrives in the recorded MP3. Each write
 * or drain check opens its own descriptor and closes it again, polling a full or undrained FIFO
 * through the Qt event loop. waitUntilRecorded joins both halves: it alternates decoding the file
 * with writing silence.
 */
#include "MicrophoneFeed.h"

#include "AudioFixtures.h"
#include "HeardAudio.h"
#include "SoundServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace MicrophoneFeed {

namespace {

// The microphone FIFO's writing end, or -1.
int openWritingEnd()
{
    const QByteArray path = QFile::encodeName(SoundServer::micFifoPath());
    if (path.isEmpty())
        return -1;
    // With O_NONBLOCK, opening for writing fails at once when no reader has the FIFO open, instead
    // of hanging.
    return ::open(path.constData(), O_WRONLY | O_NONBLOCK);
}

}  // namespace

bool write(const QByteArray& pcm, int timeoutMs)
{
    const int fd = openWritingEnd();
    if (fd < 0)
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    qsizetype written = 0;
    while (written < pcm.size() && !deadline.hasExpired()) {
        const ssize_t n = ::write(fd, pcm.constData() + written, size_t(pcm.size() - written));
        if (n > 0) {
            written += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        } else {
            QTest::qWait(10);  // full: let the reader catch up
        }
    }
    ::close(fd);
    return written == pcm.size();
}

bool drained(int timeoutMs)
{
    // The writing end: opening it reads nothing a reader could miss.
    const int fd = openWritingEnd();
    if (fd < 0)
        return false;
    const bool empty = QTest::qWaitFor([fd] {
        int waiting = 0;
        // FIONREAD gives the bytes still unread in the pipe, even when asked through the writing
        // end.
        return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0;
    }, timeoutMs);
    ::close(fd);
    return empty;
}

int loudMsIn(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray pcm = AudioFixtures::decodedMp3(file.readAll(), QStringLiteral("recorded"));
    return pcm.isEmpty() ? -1 : HeardAudio::loudMs(pcm, 0.3);
}

bool waitUntilRecorded(const QString& path, int loudMs, int timeoutMs)
{
    constexpr int smearMs = 30;
    // 11025 samples of two bytes, 22050 bytes in all.
    const QByteArray quarterSecondOfSilence(44100 / 4 * 2, '\0');
    const QDeadlineTimer deadline(timeoutMs);
    // For a loudMs of 500, 470 is enough; the -1 of a file not yet decodable keeps the loop
    // feeding.
    while (loudMsIn(path) < loudMs - smearMs) {
        if (deadline.hasExpired() || !write(quarterSecondOfSilence))
            return false;
        QTest::qWait(200);
    }
    return true;
}

}  // namespace MicrophoneFeed
