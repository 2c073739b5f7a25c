#include "StagedFile.h"

#include "ProtectedFiles.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {

constexpr int maxNameTries = 100;

// The process's umask. Linux shows it in /proc; umask() itself can only be
// asked by changing it, which for a moment would give files that other
// threads create meanwhile the wrong mode, so it is the fallback.
mode_t processUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly | QIODevice::Text)) {
        while (!status.atEnd()) {
            const QByteArray line = status.readLine();
            if (!line.startsWith("Umask:"))
                continue;
            bool isNumber = false;
            const uint mask = line.mid(6).trimmed().toUInt(&isNumber, 8);
            if (isNumber)
                return mode_t(mask & 0777);
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The permissions the finished file gets: those of the file it replaces,
// or those a plain new file would get here (0666 less the umask).
mode_t finishedPermissions(const FolderEntry& target)
{
    if (target.isRegularFile())
        return target.status().st_mode & 07777;
    return 0666 & ~processUmask();
}

QByteArray temporaryName(const QByteArray& targetName)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray suffix(6, Qt::Uninitialized);
    for (char& letter : suffix)
        letter = letters[QRandomGenerator::global()->bounded(int(sizeof(letters) - 1))];
    return '.' + targetName + '.' + suffix + ".part";
}

// Moves `from` to `to` in the folder unless something stands at `to`. Not
// every file system knows the one call for it; a hard link does the same.
bool renameWithoutReplacing(int folder, const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    if (::linkat(folder, from.constData(), folder, to.constData(), 0) != 0)
        return false;
    ::unlinkat(folder, from.constData(), 0);
    return true;
}

}  // namespace

StagedFile::StagedFile(const QString& targetPath) : StagedFile(FolderEntry::resolve(targetPath), targetPath)
{
}

StagedFile::StagedFile(FolderEntry target, const QString& shownPath)
    : m_target(std::move(target)), m_shownPath(shownPath)
{
}

StagedFile::~StagedFile()
{
    if (m_descriptor < 0)
        return;
    m_file.close();
    if (!m_committed)
        removeTemporary();
    ::close(m_descriptor);
}

void StagedFile::discard()
{
    if (m_descriptor >= 0)
        removeTemporary();
}

// Only the file this object made goes, should another have taken its name.
void StagedFile::removeTemporary()
{
    struct stat made{};
    struct stat there{};
    if (::fstat(m_descriptor, &made) == 0
        && ::fstatat(m_target.folder(), m_temporaryName.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0
        && made.st_dev == there.st_dev && made.st_ino == there.st_ino)
        ::unlinkat(m_target.folder(), m_temporaryName.constData(), 0);
}

void StagedFile::fail(QString* errorText, const QString& text) const
{
    if (errorText)
        *errorText = text;
}

bool StagedFile::open()
{
    if (m_descriptor >= 0 || !m_target.isValid() || m_target.isFolder())
        return false;
    if (m_target.exists()
        && ::faccessat(m_target.folder(), m_target.name().constData(), W_OK, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // A file the program is recording keeps its name under its writer.
    if (m_target.exists() && ProtectedFiles::contains(m_target.status().st_dev, m_target.status().st_ino))
        return false;
    for (int tries = 0; tries < maxNameTries && m_descriptor < 0; ++tries) {
        m_temporaryName = temporaryName(m_target.name());
        m_descriptor = ::openat(m_target.folder(), m_temporaryName.constData(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_descriptor < 0 && errno != EEXIST)
            return false;
    }
    if (m_descriptor < 0)
        return false;
    if (!m_file.open(m_descriptor, QIODevice::ReadWrite, QFileDevice::DontCloseHandle)) {
        removeTemporary();
        ::close(std::exchange(m_descriptor, -1));
        return false;
    }
    return true;
}

bool StagedFile::write(const QByteArray& bytes, QString* errorText)
{
    return write(bytes.constData(), bytes.size(), errorText);
}

bool StagedFile::write(const char* data, qint64 size, QString* errorText)
{
    if (size <= 0)
        return true;
    if (m_file.write(data, size) == size)
        return true;
    fail(errorText, QStringLiteral("writing %1 failed: %2").arg(m_shownPath, m_file.errorString()));
    return false;
}

bool StagedFile::commit(QString* errorText)
{
    if (m_descriptor < 0) {
        fail(errorText, QStringLiteral("cannot write ") + m_shownPath);
        return false;
    }
    if (!m_file.flush() || m_file.error() != QFileDevice::NoError) {
        fail(errorText, QStringLiteral("writing %1 failed: %2").arg(m_shownPath, m_file.errorString()));
        return false;
    }
    m_file.close();
    if (m_file.error() != QFileDevice::NoError) {
        fail(errorText, QStringLiteral("writing %1 failed: %2").arg(m_shownPath, m_file.errorString()));
        return false;
    }

    // A failure here is no failure of the write: the file keeps the
    // temporary file's mode (owner only), which loses nothing.
    ::fchmod(m_descriptor, finishedPermissions(m_target));
    return putInPlace(errorText);
}

bool StagedFile::putInPlace(QString* errorText)
{
    const QString changed = QStringLiteral("could not replace %1: the file there changed while it was written")
                                .arg(m_shownPath);
    if (!m_target.isUnchanged()) {
        fail(errorText, changed);
        return false;
    }
    const int folder = m_target.folder();
    const QByteArray& from = m_temporaryName;
    const QByteArray to = m_target.name();
    const bool moved = m_target.exists() ? ::renameat(folder, from.constData(), folder, to.constData()) == 0
                                         : renameWithoutReplacing(folder, from, to);
    if (!moved) {
        const int error = errno;
        fail(errorText, error == EEXIST ? changed
                                        : QStringLiteral("could not replace %1: %2").arg(m_shownPath, qt_error_string(error)));
        return false;
    }
    m_committed = true;
    return true;
}
