#include "SpecialFiles.h"

#include <QFile>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace SpecialFiles {

QString makeFifo(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? path : QString();
}

QString makeSocket(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    if (name.size() >= qsizetype(sizeof(address.sun_path)))
        return {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return {};
    // The file stays after the socket is closed; opening it gives no data.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound ? path : QString();
}

QString makeSparseFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        return {};
    return path;
}

QString makeLink(const QString& target, const QString& path)
{
    return QFile::link(target, path) ? path : QString();
}

namespace {

// Writes `line` to whoever has the FIFO `name` open for reading, and says
// whether somebody had. Nothing but a FIFO is written to: the path of a
// regular file or a device under test is left alone.
bool releaseReader(const QByteArray& name, const QByteArray& line)
{
    // Without a reader a non-blocking open for writing fails at once.
    const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status{};
    const bool fifo = ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
    if (fifo) {
        [[maybe_unused]] const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
    }
    ::close(fd);
    return fifo;
}

}  // namespace

struct FifoRelease::State
{
    std::thread writer;
    std::atomic_bool released = false;
    std::mutex mutex;
    std::condition_variable wake;
    bool over = false;  // the test is past the code that could block
};

FifoRelease::FifoRelease(const QString& fifo, int delayMs, const QByteArray& line)
    : m_state(std::make_shared<State>())
{
    const QByteArray name = QFile::encodeName(fifo);
    State* state = m_state.get();
    m_state->writer = std::thread([state, name, delayMs, line] {
        std::unique_lock lock(state->mutex);
        if (state->wake.wait_for(lock, std::chrono::milliseconds(delayMs), [state] { return state->over; }))
            return;
        // A reader that reaches the FIFO only after the delay (a slow
        // machine) is released too: look again until the test is past it.
        do {
            if (releaseReader(name, line)) {
                state->released = true;
                return;
            }
        } while (!state->wake.wait_for(lock, std::chrono::milliseconds(20), [state] { return state->over; }));
    });
}

FifoRelease::~FifoRelease()
{
    // Whatever was to be tested has returned, so nobody can be waiting on
    // the FIFO any more: the writer need not wait out its delay.
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->over = true;
    }
    m_state->wake.notify_all();
    if (m_state->writer.joinable())
        m_state->writer.join();
}

bool FifoRelease::released() const
{
    return m_state->released;
}

qint64 bytesReadByThisProcess()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

}  // namespace SpecialFiles
