#pragma once

#include <QString>

#include <sys/types.h>

// The files the program has open for writing that no render, teaser or other
// file the program writes on request may replace: today the stream archive's
// recording, which would otherwise go on into a file that no longer has a
// name. A file is known by its device and inode, so a hard link, a link or
// another spelling of its path is the same file.
//
// The writer holds a Guard for as long as it writes; the writers that take
// a path from outside ask contains() before they open anything (a render's
// check, and every staged file before it takes a target's place). Safe from
// any thread.
class ProtectedFiles
{
public:
    class Guard
    {
    public:
        Guard() = default;
        // Protects the file open at `descriptor` until the guard goes.
        explicit Guard(int descriptor);
        ~Guard();
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

        bool isHeld() const { return m_held; }

    private:
        void release();

        bool m_held = false;
        dev_t m_device = 0;
        ino_t m_inode = 0;
    };

    static bool contains(dev_t device, ino_t inode);
};
