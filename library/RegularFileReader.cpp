#include "RegularFileReader.h"

#include "MusicLibrary.h"
#include "NulInPath.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace RegularFileReader {

namespace {

Result refused(Outcome outcome)
{
    Result result;
    result.outcome = outcome;
    return result;
}

Result notOpened(const QString& error)
{
    Result result;
    result.outcome = Outcome::CannotOpen;
    result.error = error;
    return result;
}

// What the path names before anything is opened; Read when it may be.
Outcome checkBeforeOpening(const QString& path, qint64 maxBytes)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return Outcome::CannotOpen;  // the open says why
    if (!info.isFile())
        return Outcome::NotRegularFile;
    if (info.size() > maxBytes)
        return Outcome::TooLarge;
    return Outcome::Read;
}

// The smallest step by which the buffer grows when a file holds more than
// its size said (it grew, or it is a file like those under /proc that shows
// no size at all).
constexpr qint64 minimumGrowth = 64 * 1024;

#ifdef Q_OS_UNIX
// The library database's files, by name. The names follow from the
// program's name, which is set before anything is read, so they are found
// once: looking them up costs more than the read of a small playlist.
const QList<QByteArray>& libraryDatabaseNames()
{
    static const QList<QByteArray> names = [] {
        QList<QByteArray> encoded;
        for (const QString& file : MusicLibrary::databaseFiles())
            encoded << QFile::encodeName(file);
        return encoded;
    }();
    return names;
}

bool isLibraryDatabaseFile(const struct stat& status)
{
    for (const QByteArray& name : libraryDatabaseNames()) {
        struct stat file = {};
        if (::stat(name.constData(), &file) == 0 && file.st_dev == status.st_dev && file.st_ino == status.st_ino)
            return true;
    }
    return false;
}

// What the held file is, Read when it may be read.
Outcome judgeHeld(int held, qint64 maxBytes, qint64& size, QString& error)
{
    struct stat status = {};
    if (::fstat(held, &status) != 0) {
        error = qt_error_string(errno);
        return Outcome::CannotOpen;
    }
    if (S_ISDIR(status.st_mode)) {
        error = QStringLiteral("Is a directory");
        return Outcome::CannotOpen;
    }
    if (!S_ISREG(status.st_mode))
        return Outcome::NotRegularFile;
    if (status.st_size > maxBytes)
        return Outcome::TooLarge;
    if (isLibraryDatabaseFile(status))
        return Outcome::LibraryDatabase;
    size = qint64(status.st_size);
    return Outcome::Read;
}

// The file is first held by a descriptor that only names it, which neither
// waits (a FIFO swapped in after the check would block an ordinary open) nor
// counts as opened, and judged there; only a file that passes is opened for
// reading, through that descriptor, so what is read is what was judged.
// `size` is the size it showed.
Outcome openChecked(const QString& path, qint64 maxBytes, QFile& file, qint64& size, QString& error)
{
    const int held = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (held < 0) {
        error = qt_error_string(errno);
        return Outcome::CannotOpen;
    }
    const Outcome outcome = judgeHeld(held, maxBytes, size, error);
    if (outcome != Outcome::Read) {
        ::close(held);
        return outcome;
    }
    const QByteArray heldPath = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(held);
    const int fd = ::open(heldPath.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int openError = errno;
    ::close(held);
    if (fd < 0) {
        error = qt_error_string(openError);
        return Outcome::CannotOpen;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        error = file.errorString();
        return Outcome::CannotOpen;
    }
    return Outcome::Read;
}
#else
Outcome openChecked(const QString& path, qint64 maxBytes, QFile& file, qint64& size, QString& error)
{
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return Outcome::CannotOpen;
    }
    if (file.isSequential())
        return Outcome::NotRegularFile;
    size = file.size();
    if (size > maxBytes)
        return Outcome::TooLarge;
    return Outcome::Read;
}
#endif

// Reads what the file holds, and at most one byte past the limit: room is
// made for the size the file showed (and the byte past it that tells whether
// it grew), and only a file that holds more gets more, in growing steps. A
// small file never takes the whole limit's worth of memory.
bool readHeld(QFile& file, qint64 size, qint64 maxBytes, QByteArray& bytes)
{
    const qint64 ceiling = maxBytes + 1;
    bytes.resize(qsizetype(std::clamp<qint64>(size + 1, 1, ceiling)));
    qint64 filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled >= ceiling)
                break;
            const qint64 grown = filled + std::max(filled, minimumGrowth);
            bytes.resize(qsizetype(std::min(grown, ceiling)));
        }
        const qint64 got = file.read(bytes.data() + filled, bytes.size() - filled);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        filled += got;
    }
    bytes.resize(qsizetype(filled));
    if (bytes.capacity() - filled > minimumGrowth)
        bytes.squeeze();
    return true;
}

}  // namespace

Result read(const QString& path, qint64 maxBytes)
{
    if (NulInPath::holds(path))
        return notOpened(QString::fromLatin1(NulInPath::problem));
    const Outcome beforeOpening = checkBeforeOpening(path, maxBytes);
    if (beforeOpening == Outcome::NotRegularFile || beforeOpening == Outcome::TooLarge)
        return refused(beforeOpening);

    QFile file;
    qint64 size = 0;
    QString error;
    const Outcome opened = openChecked(path, maxBytes, file, size, error);
    if (opened == Outcome::CannotOpen)
        return notOpened(error);
    if (opened != Outcome::Read)
        return refused(opened);

    Result result;
    if (!readHeld(file, size, maxBytes, result.bytes))
        return notOpened(file.errorString());
    if (result.bytes.size() > maxBytes)
        return refused(Outcome::TooLarge);
    result.outcome = Outcome::Read;
    return result;
}

QString refusalText(Outcome outcome, qint64 maxBytes)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    switch (outcome) {
    case Outcome::NotRegularFile:
        return QStringLiteral("not a regular file");
    case Outcome::LibraryDatabase:
        return QStringLiteral("the library database");
    case Outcome::TooLarge:
        if (maxBytes >= mebibyte)
            return QStringLiteral("larger than %1 MiB").arg(maxBytes / mebibyte);
        return QStringLiteral("larger than %1 bytes").arg(maxBytes);
    default:
        return {};
    }
}

}  // namespace RegularFileReader
