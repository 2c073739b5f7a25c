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
// it: after `delayMs`, if anything has the FIFO open for reading, a writer
// comes, writes `line` and closes, which ends that reader's wait and its
// read. Nothing happens when no reader is there, or when the object is
// destroyed first (the code under test has returned by then).
class FifoRelease
{
public:
    FifoRelease(const QString& fifo, int delayMs, const QByteArray& line = "released.mp3\n");
    ~FifoRelease();

    // Whether a reader was found and released (the code under test opened
    // the FIFO for reading and waited).
    bool released() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace SpecialFiles
