/*
 * Keeps one mutex-guarded list of device and inode pairs for the whole process. A guard built from
 * a descriptor adds its pair, contains() searches the list, and release() takes the pair out.
 * Moving a guard passes on the duty to remove its entry.
 */
#include "ProtectedFiles.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <sys/stat.h>

#include <utility>

namespace {

struct FileId
{
    dev_t device;
    ino_t inode;
    bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
};

// One entry per guard: two guards on one file protect it until both go.
QMutex registryLock;
QList<FileId> registry;

}  // namespace

ProtectedFiles::Guard::Guard(int descriptor)
{
    struct stat status{};
    // On failure the guard stays unheld and registers nothing; isHeld() tells.
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0)
        return;
    m_device = status.st_dev;
    m_inode = status.st_ino;
    m_held = true;
    const QMutexLocker locker(&registryLock);
    registry.append(FileId{m_device, m_inode});
}

ProtectedFiles::Guard::~Guard()
{
    release();
}

ProtectedFiles::Guard::Guard(Guard&& other) noexcept
    : m_held(std::exchange(other.m_held, false)), m_device(other.m_device), m_inode(other.m_inode)
{
}

ProtectedFiles::Guard& ProtectedFiles::Guard::operator=(Guard&& other) noexcept
{
    if (this != &other) {
        // The old entry must go before its ids are overwritten, or it would stay listed for good.
        release();
        m_held = std::exchange(other.m_held, false);
        m_device = other.m_device;
        m_inode = other.m_inode;
    }
    return *this;
}

void ProtectedFiles::Guard::release()
{
    if (!std::exchange(m_held, false))
        return;
    const QMutexLocker locker(&registryLock);
    // Takes out a single match: of two equal entries one remains, so contains() stays true.
    registry.removeOne(FileId{m_device, m_inode});
}

bool ProtectedFiles::contains(dev_t device, ino_t inode)
{
    const QMutexLocker locker(&registryLock);
    return registry.contains(FileId{device, inode});
}
