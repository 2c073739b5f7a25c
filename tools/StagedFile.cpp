#include "StagedFile.h"

#include "ProtectedFiles.h"

#include <QMutexLocker>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <utility>

namespace {

constexpr int maxNameTries = 100;

// Set by tests only (StagedFile::setStagedUnderAName, setCommitGate).
std::atomic<bool> stagedUnderAName{false};
std::atomic<StagedFile::CommitGate> commitGate{nullptr};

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
    {
        const QMutexLocker locker(&m_nameLock);
        if (!m_committed)
            removeName();
    }
    ::close(m_descriptor);
}

void StagedFile::setStagedUnderAName(bool named)
{
    stagedUnderAName.store(named);
}

void StagedFile::setCommitGate(CommitGate gate)
{
    commitGate.store(gate);
}

void StagedFile::discard()
{
    const QMutexLocker locker(&m_nameLock);
    if (m_committed)
        return;
    m_discarded = true;
    removeName();
}

// Takes the staged file's name out of the folder, if it has one; only the
// file this object made loses it, should another have taken the name.
// Called with m_nameLock held.
void StagedFile::removeName()
{
    if (m_temporaryName.isEmpty())
        return;
    struct stat made{};
    struct stat there{};
    if (::fstat(m_descriptor, &made) == 0
        && ::fstatat(m_target.folder(), m_temporaryName.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0
        && made.st_dev == there.st_dev && made.st_ino == there.st_ino)
        ::unlinkat(m_target.folder(), m_temporaryName.constData(), 0);
    m_temporaryName.clear();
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
    if (!createUnnamed() && !createNamed())
        return false;
    if (!m_file.open(m_descriptor, QIODevice::ReadWrite, QFileDevice::DontCloseHandle)) {
        const QMutexLocker locker(&m_nameLock);
        removeName();
        ::close(std::exchange(m_descriptor, -1));
        return false;
    }
    return true;
}

// A file in the target's folder that has no name there (O_TMPFILE). Not
// every file system can make one (nor every kernel: an old one opens the
// folder instead and refuses to write it); there it is staged under a
// name (createNamed).
bool StagedFile::createUnnamed()
{
    if (stagedUnderAName.load())
        return false;
    const int descriptor = ::openat(m_target.folder(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    const QMutexLocker locker(&m_nameLock);
    if (m_discarded) {
        ::close(descriptor);
        return false;
    }
    m_descriptor = descriptor;
    m_unnamed = true;
    return true;
}

// A file under a hidden temporary name beside the target, where no
// unnamed one can be made: the write removes it whenever it fails or is
// called off, but a program killed outright leaves it.
bool StagedFile::createNamed()
{
    const QMutexLocker locker(&m_nameLock);
    if (m_discarded)
        return false;
    for (int tries = 0; tries < maxNameTries; ++tries) {
        const QByteArray name = temporaryName(m_target.name());
        const int descriptor = ::openat(m_target.folder(), name.constData(),
                                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            m_descriptor = descriptor;
            m_temporaryName = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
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
    if (const CommitGate gate = commitGate.load())
        gate(m_shownPath);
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
    // staged file's mode (owner only), which loses nothing.
    ::fchmod(m_descriptor, finishedPermissions(m_target));
    return putInPlace(errorText);
}

// Under m_nameLock from the check to the end: a write called off meanwhile
// (discard()) either comes first and nothing is put in place, or comes
// after, when the file is in place and has no other name left.
bool StagedFile::putInPlace(QString* errorText)
{
    const QString changed = QStringLiteral("could not replace %1: the file there changed while it was written")
                                .arg(m_shownPath);
    const QMutexLocker locker(&m_nameLock);
    if (m_discarded) {
        fail(errorText, QStringLiteral("cannot write ") + m_shownPath);
        return false;
    }
    if (!m_target.isUnchanged()) {
        fail(errorText, changed);
        return false;
    }
    if (!(m_unnamed ? linkUnnamedInPlace() : moveNamedInPlace())) {
        const int error = errno;
        fail(errorText, error == EEXIST
                            ? changed
                            : QStringLiteral("could not replace %1: %2").arg(m_shownPath, qt_error_string(error)));
        return false;
    }
    m_temporaryName.clear();
    m_committed = true;
    return true;
}

bool StagedFile::moveNamedInPlace()
{
    const int folder = m_target.folder();
    const QByteArray& from = m_temporaryName;
    const QByteArray to = m_target.name();
    return m_target.exists() ? ::renameat(folder, from.constData(), folder, to.constData()) == 0
                             : renameWithoutReplacing(folder, from, to);
}

// A new file takes its name in one step that fails should another file
// have taken it meanwhile. No call links a file over another, so one that
// replaces an earlier file is linked under a temporary name first and
// renamed over it: for that moment only, a program killed outright would
// leave it under that name (whole, never half written).
bool StagedFile::linkUnnamedInPlace()
{
    if (!m_target.exists())
        return linkAs(m_target.name());
    for (int tries = 0; tries < maxNameTries && m_temporaryName.isEmpty(); ++tries) {
        const QByteArray name = temporaryName(m_target.name());
        if (linkAs(name))
            m_temporaryName = name;
        else if (errno != EEXIST)
            return false;
    }
    if (m_temporaryName.isEmpty())
        return false;
    const int folder = m_target.folder();
    if (::renameat(folder, m_temporaryName.constData(), folder, m_target.name().constData()) == 0)
        return true;
    const int error = errno;
    removeName();
    errno = error;
    return false;
}

// Gives the unnamed file `name` in the target's folder; false with errno
// set when it cannot (EEXIST: the name is taken).
bool StagedFile::linkAs(const QByteArray& name)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_descriptor);
    if (::linkat(AT_FDCWD, self.constData(), m_target.folder(), name.constData(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    const int error = errno;
    // Without /proc, through the descriptor itself, which only some
    // processes may link.
    if (error != EEXIST && ::linkat(m_descriptor, "", m_target.folder(), name.constData(), AT_EMPTY_PATH) == 0)
        return true;
    errno = error;
    return false;
}
