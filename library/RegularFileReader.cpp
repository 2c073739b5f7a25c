#include "RegularFileReader.h"

#include <QFile>
#include <QFileInfo>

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

#ifdef Q_OS_UNIX
// Opened without waiting (a FIFO swapped in after the check would block an
// ordinary open) and checked again on the open handle, which is what is
// read.
Outcome openChecked(const QString& path, qint64 maxBytes, QFile& file, QString& error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = qt_error_string(errno);
        return Outcome::CannotOpen;
    }
    struct stat status = {};
    Outcome outcome = Outcome::Read;
    if (::fstat(fd, &status) != 0) {
        error = qt_error_string(errno);
        outcome = Outcome::CannotOpen;
    } else if (S_ISDIR(status.st_mode)) {
        error = QStringLiteral("Is a directory");
        outcome = Outcome::CannotOpen;
    } else if (!S_ISREG(status.st_mode)) {
        outcome = Outcome::NotRegularFile;
    } else if (status.st_size > maxBytes) {
        outcome = Outcome::TooLarge;
    }
    if (outcome != Outcome::Read) {
        ::close(fd);
        return outcome;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        error = file.errorString();
        return Outcome::CannotOpen;
    }
    return Outcome::Read;
}
#else
Outcome openChecked(const QString& path, qint64 maxBytes, QFile& file, QString& error)
{
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return Outcome::CannotOpen;
    }
    if (file.isSequential())
        return Outcome::NotRegularFile;
    if (file.size() > maxBytes)
        return Outcome::TooLarge;
    return Outcome::Read;
}
#endif

}  // namespace

Result read(const QString& path, qint64 maxBytes)
{
    const Outcome beforeOpening = checkBeforeOpening(path, maxBytes);
    if (beforeOpening == Outcome::NotRegularFile || beforeOpening == Outcome::TooLarge)
        return refused(beforeOpening);

    QFile file;
    QString error;
    const Outcome opened = openChecked(path, maxBytes, file, error);
    if (opened == Outcome::CannotOpen)
        return notOpened(error);
    if (opened != Outcome::Read)
        return refused(opened);

    Result result;
    result.bytes = file.read(maxBytes + 1);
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
    case Outcome::TooLarge:
        if (maxBytes >= mebibyte)
            return QStringLiteral("larger than %1 MiB").arg(maxBytes / mebibyte);
        return QStringLiteral("larger than %1 bytes").arg(maxBytes);
    default:
        return {};
    }
}

}  // namespace RegularFileReader
