/*
 * Finds the directory entry a path ends at by walking the final symbolic links by hand, then
 * answers questions about it through held descriptors instead of the path. resolve() splits the
 * text into folder and last name, opens the folder, looks at the name without following it, and
 * goes round again with the link's text when it is a link. What it leaves in m_folder, m_file and
 * the two stat records is what the comparisons work on. An m_folder of -1 marks an entry as
 * invalid, and the questions answer false for it.
 */
#include "FolderEntry.h"

#include "NulInPath.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace {

// A folder deeper than this under the root is not looked for above.
constexpr int maxFolderDepth = 4096;
// Tries at one entry whose file is swapped while it is being opened.
constexpr int maxOpenTries = 3;

// An inode number is unique only within its device, so both numbers have to match.
bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// O_PATH needs no read permission on the folder itself, and O_DIRECTORY makes the call fail on
// anything else. An absolute path ignores `base`.
int openFolder(int base, const QByteArray& path)
{
    return ::openat(base, path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// AT_FDCWD is negative too, so a base that stands for the working folder passes through untouched.
void closeOwned(int descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
}

// What the link at `name` holds; empty when it cannot be read.
QByteArray linkText(int folder, const QByteArray& name)
{
    QByteArray text(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t length = ::readlinkat(folder, name.constData(), text.data(), size_t(text.size()));
        if (length < 0)
            return {};
        // readlinkat cuts a long text without saying so. A result of 255 bytes is complete, but
        // 256 fills the buffer and may be cut, so it is read again with 512.
        if (length < text.size()) {
            text.truncate(length);
            return text;
        }
        text.resize(text.size() * 2);
    }
}

}  // namespace

FolderEntry::~FolderEntry()
{
    close();
}

// The source is left with -1 in both descriptors, so its destructor closes nothing and it reports
// itself invalid.
FolderEntry::FolderEntry(FolderEntry&& other) noexcept
    : m_folder(std::exchange(other.m_folder, -1)),
      m_file(std::exchange(other.m_file, -1)),
      m_folderStatus(other.m_folderStatus),
      m_name(std::move(other.m_name)),
      m_exists(other.m_exists),
      m_status(other.m_status),
      m_error(std::move(other.m_error))
{
}

FolderEntry& FolderEntry::operator=(FolderEntry&& other) noexcept
{
    if (this != &other) {
        // The descriptors held so far would leak if they were overwritten. Without the self check
        // this would close the very ones about to be moved.
        close();
        m_folder = std::exchange(other.m_folder, -1);
        m_file = std::exchange(other.m_file, -1);
        m_folderStatus = other.m_folderStatus;
        m_name = std::move(other.m_name);
        m_exists = other.m_exists;
        m_status = other.m_status;
        m_error = std::move(other.m_error);
    }
    return *this;
}

void FolderEntry::close()
{
    closeOwned(std::exchange(m_file, -1));
    closeOwned(std::exchange(m_folder, -1));
}

FolderEntry FolderEntry::resolve(const QString& path)
{
    FolderEntry entry;
    // The system would stop reading the path at a NUL and reach another
    // entry than the one the whole text names.
    if (NulInPath::holds(path)) {
        entry.m_error = QString::fromLatin1(NulInPath::problem);
        return entry;
    }
    QByteArray text = QFile::encodeName(path);
    if (text.isEmpty()) {
        entry.m_error = QStringLiteral("no path");
        return entry;
    }

    // The folder the next text is taken from: the working folder first, then
    // the folder of each relative link.
    int base = AT_FDCWD;
    int links = 0;
    int tries = 0;
    for (;;) {
        // "x" splits into "." and "x", "/x" into "/" and "x", "a/b/c" into "a/b" and "c".
        const qsizetype slash = text.lastIndexOf('/');
        const QByteArray folderPart = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : text.left(slash);
        const QByteArray name = text.mid(slash + 1);
        // "a/b/" leaves an empty name. Such a text names a folder itself, not an entry inside one.
        if (name.isEmpty() || name == "." || name == "..") {
            closeOwned(base);
            entry.m_error = QStringLiteral("Is a directory");
            return entry;
        }
        const int folder = openFolder(base, folderPart);
        // Saved first, because closing the base may overwrite errno.
        const int folderError = errno;
        closeOwned(base);
        base = AT_FDCWD;
        if (folder < 0) {
            entry.m_error = qt_error_string(folderError);
            return entry;
        }

        struct stat status{};
        if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // ENOENT is a valid outcome: the folder is there and the name is still free, so
            // m_exists stays false.
            if (errno != ENOENT) {
                entry.m_error = qt_error_string(errno);
                ::close(folder);
                return entry;
            }
            entry.m_folder = folder;
            entry.m_name = name;
            break;
        }

        if (S_ISLNK(status.st_mode)) {
            // The 41st link is not read at all and ends the walk with ELOOP, which also stops
            // links that form a circle.
            const QByteArray target = ++links > maxLinks ? QByteArray() : linkText(folder, name);
            if (target.isEmpty()) {
                entry.m_error = qt_error_string(links > maxLinks ? ELOOP : errno);
                ::close(folder);
                return entry;
            }
            text = target;
            // A relative target counts from the folder the link lies in, so ownership of that
            // descriptor passes to `base` and the next round closes it. With a link "a/l" holding
            // "../x", the next round opens ".." from "a".
            if (text.startsWith('/'))
                ::close(folder);
            else
                base = folder;
            continue;
        }

        entry.m_folder = folder;
        entry.m_name = name;
        entry.m_exists = true;
        entry.m_status = status;
        // Folders, devices and the like are known by their status alone; m_file stays -1 for them.
        if (!S_ISREG(status.st_mode))
            break;
        // Held, and checked to be what was looked at: a file swapped in
        // meanwhile (a link even, which O_NOFOLLOW holds as itself) is looked
        // at again.
        const int file = ::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened{};
        if (file >= 0 && ::fstat(file, &opened) == 0 && sameFile(opened, status)) {
            entry.m_file = file;
            entry.m_status = opened;
            break;
        }
        closeOwned(file);
        // The descriptor goes on as `base` or is closed just below. Left in the entry as well, it
        // would be closed twice.
        entry.m_folder = -1;
        entry.m_exists = false;
        // Counted over the whole walk, not per link: the third miss gives up.
        if (++tries >= maxOpenTries) {
            ::close(folder);
            entry.m_error = QStringLiteral("the file changed while it was opened");
            return entry;
        }
        // Looks at the same name in the same held folder again, so a link that has appeared there
        // is now followed.
        text = name;
        base = folder;
    }

    if (::fstat(entry.m_folder, &entry.m_folderStatus) != 0) {
        entry.m_error = qt_error_string(errno);
        entry.close();
    }
    return entry;
}

int FolderEntry::openFileForReading() const
{
    if (m_file < 0)
        return -1;
    // An O_PATH descriptor cannot be read from. Opening it through /proc reaches the held file
    // even after a rename, and the access rights are checked at this point.
    const QByteArray held = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(m_file);
    return ::open(held.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

QString FolderEntry::fileName() const
{
    return QFile::decodeName(m_name);
}

bool FolderEntry::isSameEntry(const FolderEntry& other) const
{
    // Holds for names where nothing stands yet as well. The names are compared byte by byte, so
    // "X" and "x" differ.
    return isValid() && other.isValid() && sameFile(m_folderStatus, other.m_folderStatus) && m_name == other.m_name;
}

bool FolderEntry::reachesSameFile(const FolderEntry& other) const
{
    if (isSameEntry(other))
        return true;
    // Catches hard links. Two missing files never match here, as they have no identity to compare.
    return isValid() && other.isValid() && m_exists && other.m_exists && sameFile(m_status, other.m_status);
}

bool FolderEntry::isUnchanged() const
{
    if (!isValid())
        return false;
    struct stat now{};
    if (::fstatat(m_folder, m_name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && !m_exists;
    // Only identity and type are compared, so new content written into the same file still counts
    // as unchanged.
    return m_exists && sameFile(now, m_status) && (now.st_mode & S_IFMT) == (m_status.st_mode & S_IFMT);
}

bool FolderEntry::liesWithin(const struct stat& folder) const
{
    if (!isValid())
        return false;
    if (sameFile(m_folderStatus, folder))
        return true;
    // Every descriptor opened here is closed on exec, so a program started
    // meanwhile on another thread inherits none of them.
    int current = -1;
    struct stat currentStatus = m_folderStatus;
    bool within = false;
    for (int depth = 0; depth < maxFolderDepth; ++depth) {
        const int parent = openFolder(current < 0 ? m_folder : current, QByteArrayLiteral(".."));
        // The child was needed only to reach its parent, so the walk doesn't pile up descriptors
        // however deep it goes.
        closeOwned(current);
        current = parent;
        struct stat parentStatus{};
        // A parent that cannot be opened or examined ends the walk with false, the same answer as
        // for a folder that lies elsewhere.
        if (parent < 0 || ::fstat(parent, &parentStatus) != 0)
            break;
        if (sameFile(parentStatus, folder)) {
            within = true;
            break;
        }
        if (sameFile(parentStatus, currentStatus))
            break;  // the root is its own parent
        currentStatus = parentStatus;
    }
    closeOwned(current);
    return within;
}
