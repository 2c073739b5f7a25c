#pragma once

#include <QString>

#include <memory>

// Files that are no regular files, and files too large to read, for the
// tests of everything that reads a file whose name comes from outside: a
// FIFO (an open for reading waits for a writer), a bound local socket, and
// a sparse file of any size that takes no disk space.
namespace SpecialFiles {

// Each returns the path, or an empty text when it could not be made.
QString makeFifo(const QString& path);
QString makeSocket(const QString& path);
QString makeSparseFile(const QString& path, qint64 size);
// A symbolic link at `path` to `target` (for example "/dev/zero" under a
// playlist's name).
QString makeLink(const QString& target, const QString& path);

// Keeps a test of a FIFO from hanging when the code under test blocks on
// it, and tells afterwards whether it did: from `delayMs` on, for as long
// as the object lives, whatever has the FIFO open for reading gets a
// writer, which writes `line` and closes; that ends the reader's wait and
// its read. A test asserts `released()` is false, which a blocked read
// cannot leave behind however slow the machine is, instead of timing the
// call. Nothing happens when no reader comes, when the path is no FIFO, or
// when the object is destroyed first (the code under test has returned).
class FifoRelease
{
public:
    FifoRelease(const QString& fifo, int delayMs, const QByteArray& line = "released.mp3\n");
    ~FifoRelease();

    // Whether a reader was found and released (the code under test opened
    // the FIFO for reading and waited for a writer).
    bool released() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// How many bytes this process has read so far, from files, devices, pipes
// and sockets alike (the kernel's count). Reading a huge file or /dev/zero
// shows in it whatever the machine's speed; a dialog's glance at a file's
// first bytes does not. -1 when it cannot be told.
qint64 bytesReadByThisProcess();

}  // namespace SpecialFiles
