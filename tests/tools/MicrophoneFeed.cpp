#include "MicrophoneFeed.h"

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
        return ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0;
    }, timeoutMs);
    ::close(fd);
    return empty;
}

}  // namespace MicrophoneFeed
