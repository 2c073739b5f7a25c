#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

// The folder entry that writing to a path reaches, found once and then held.
//
// Every symbolic link on the way is followed, the last one too, and every
// ".." is taken after the link before it, as the kernel takes them when it
// opens the path: "a/sub/../x" is the folder above where "sub" leads, not
// "a". The folder found is held open, so whatever is done to the path later
// (a link put in its place, a folder renamed) the entry stays the one that
// was looked at. What stands at the entry is looked at without following it
// any further: a file, a folder, something else, or nothing yet. A file that
// stands there is held too, so its identity cannot pass to another file. It
// is held by a descriptor that only names it (O_PATH) and is read only on
// request: closing a descriptor opened for reading would drop the record
// locks the process holds on that file, and the file may be the library
// database, whose locks SQLite relies on.
//
// Move-only: it owns its descriptors. Used on one thread at a time; it may be
// handed from the thread that resolved it to another.
class FolderEntry
{
public:
    // How many links a path may go through, as many as the kernel allows.
    static constexpr int maxLinks = 40;

    FolderEntry() = default;
    ~FolderEntry();
    FolderEntry(FolderEntry&& other) noexcept;
    FolderEntry& operator=(FolderEntry&& other) noexcept;
    FolderEntry(const FolderEntry&) = delete;
    FolderEntry& operator=(const FolderEntry&) = delete;

    // A path that holds a NUL character is never looked up: the entry is
    // invalid and error() says why.
    static FolderEntry resolve(const QString& path);

    // The folder was found and opened; otherwise error() says why.
    bool isValid() const { return m_folder >= 0; }
    QString error() const { return m_error; }

    int folder() const { return m_folder; }
    const struct stat& folderStatus() const { return m_folderStatus; }
    QByteArray name() const { return m_name; }
    QString fileName() const;

    // Something stood at the entry when it was resolved; status() is then
    // what it was (a link at the entry is never it: links are followed).
    bool exists() const { return m_exists; }
    const struct stat& status() const { return m_status; }
    bool isRegularFile() const { return m_exists && S_ISREG(m_status.st_mode); }
    bool isFolder() const { return m_exists && S_ISDIR(m_status.st_mode); }
    // The regular file that stood there, opened for reading through the
    // descriptor that holds it (never by its name again), for the caller to
    // close; -1 when there was none or it may not be read. Never to be asked
    // of a file whose locks matter to the process (see above).
    int openFileForReading() const;

    // Both name one entry of one folder.
    bool isSameEntry(const FolderEntry& other) const;
    // Both reach one file: the same entry, or one file under two names.
    bool reachesSameFile(const FolderEntry& other) const;
    // The entry holds what it held when it was resolved: the same file, or
    // still nothing.
    bool isUnchanged() const;
    // The folder is this one or lies anywhere below it.
    bool liesWithin(const struct stat& folder) const;

private:
    void close();

    int m_folder = -1;
    int m_file = -1;
    struct stat m_folderStatus{};
    QByteArray m_name;
    bool m_exists = false;
    struct stat m_status{};
    QString m_error;
};
