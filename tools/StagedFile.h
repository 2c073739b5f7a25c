#pragma once

#include "FolderEntry.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QString>

// A file written unseen in its target's folder that takes the target's
// place only when commit() succeeds. Until then the target, and any earlier
// file at that path, stays as it was; a staged file that is never committed
// goes.
//
// The staged file has no name in the folder until it is committed
// (O_TMPFILE): should the program end, crash or be killed first, the system
// frees it with the program's last descriptor, so nothing staged can outlive
// the program however it ends, and nobody has to be left to remove it. Where
// the file system cannot make a file without a name, it is staged under a
// hidden temporary name beside the target (".<name>.XXXXXX.part") instead,
// removed when the write fails, is called off (discard()) or is dropped;
// only a program killed outright can leave that one behind.
//
// The target is a FolderEntry: the folder is held from the moment the path
// was resolved, the staged file is made in that folder and nowhere else
// (never through a link), and commit() puts it in place at that entry only
// while the entry still holds what it held then, so a link or another file
// put there meanwhile is never written through or replaced. A link at the
// path is followed to its end, so the file it names is replaced and the
// link stays. A new file is given its name in one step that fails if the
// name was taken meanwhile; an earlier file is replaced in one step too
// (the staged file is linked under a temporary name and renamed over it),
// so the path never holds half a file.
//
// Used on one thread; discard() is the one call another thread may make, at
// any time up to the object's end (before open() too).
class StagedFile
{
public:
    // Writes at the entry the path reaches now.
    explicit StagedFile(const QString& targetPath);
    // Writes at an entry resolved (and checked) earlier; `shownPath` names
    // it in the texts.
    StagedFile(FolderEntry target, const QString& shownPath);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the staged file, open for writing. False when the target is a
    // folder, a file that may not be written or one the program is
    // recording (ProtectedFiles), the folder takes no new file, or the write
    // was called off already.
    bool open();

    QString targetPath() const { return m_shownPath; }
    QIODevice& device() { return m_file; }
    // The staged file's descriptor, for a writer that writes it itself (an
    // ffmpeg process); -1 before open().
    int descriptor() const { return m_descriptor; }

    // Writes all of `bytes`; false with the reason when any of it fails.
    bool write(const QByteArray& bytes, QString* errorText);
    bool write(const char* data, qint64 size, QString* errorText);

    // Flushes and closes the staged file, gives it the permissions the
    // target had (or, for a new file, those a plain new file gets: 0666
    // less the umask) and puts it in place of the target in one step.
    bool commit(QString* errorText);

    // Calls the write off now, from any thread, whatever its writer is
    // doing: a staged file with a name loses it at once, and open() and
    // commit() fail from here on and put nothing in place. For a write
    // whose thread may still be busy with it when it is left to end alone
    // (a render's worker), so nothing of it outlives the program. Nothing
    // happens after a commit.
    void discard();

    // For tests: stages every file under a name, as on a file system that
    // cannot make one without (false, the default, makes it without a name
    // wherever the file system can).
    static void setStagedUnderAName(bool named);
    // For tests: `gate` runs at the start of every commit(), on the
    // writer's thread, once the whole file is written and before anything
    // is put in place, with the target's shown path; a test holds a write
    // there (or ends the program there) however fast the machine wrote it.
    // Null, the default, runs nothing.
    using CommitGate = void (*)(const QString& targetPath);
    static void setCommitGate(CommitGate gate);

private:
    bool createUnnamed();
    bool createNamed();
    void fail(QString* errorText, const QString& text) const;
    bool putInPlace(QString* errorText);
    bool moveNamedInPlace();
    bool linkUnnamedInPlace();
    bool linkAs(const QByteArray& name);
    void removeName();

    FolderEntry m_target;
    QString m_shownPath;
    int m_descriptor = -1;
    QFile m_file;
    bool m_unnamed = false;  // made without a name (createUnnamed)
    bool m_committed = false;

    // Guards the name of the staged file in the folder (none, the staged
    // name, or the temporary name a commit links it under) against
    // discard() from another thread.
    QMutex m_nameLock;
    QByteArray m_temporaryName;  // the name it has in the folder; empty: none
    bool m_discarded = false;
};
