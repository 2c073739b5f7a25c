#pragma once

#include "FolderEntry.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// A file written under a temporary name in its target's folder that takes
// the target's place only when commit() succeeds. Until then the target, and
// any earlier file at that path, stays as it was; a staged file that is never
// committed is removed. Errors come back as texts for the operator.
//
// The target is a FolderEntry: the folder is held from the moment the path
// was resolved, the temporary file is made in that folder and nowhere else
// (never through a link), and commit() puts it in place at that entry only
// while the entry still holds what it held then, so a link or another file
// put there meanwhile is never written through or replaced. A link at the
// path is followed to its end, so the file it names is replaced and the
// link stays.
//
// Used on one thread; discard() is the one call another thread may make,
// once open() has returned and up to the object's end.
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

    // Creates the temporary file, open for writing. False when the target
    // is a folder, a file that may not be written or one the program is
    // recording (ProtectedFiles), or the folder takes no new file.
    bool open();

    QString targetPath() const { return m_shownPath; }
    QIODevice& device() { return m_file; }
    // The temporary file's descriptor, for a writer that writes it itself
    // (an ffmpeg process); -1 before open().
    int descriptor() const { return m_descriptor; }

    // Writes all of `bytes`; false with the reason when any of it fails.
    bool write(const QByteArray& bytes, QString* errorText);
    bool write(const char* data, qint64 size, QString* errorText);

    // Flushes and closes the temporary file, gives it the permissions the
    // target had (or, for a new file, those a plain new file gets: 0666
    // less the umask) and moves it over the target in one step.
    bool commit(QString* errorText);

    // Removes the temporary file now, from any thread, whatever its writer
    // is doing: a later commit() fails and puts nothing in place. For a
    // write that is called off while its thread may still be busy with it
    // (a render's worker left to end alone), so nothing of it outlives the
    // program. Nothing happens when open() failed or after a commit.
    void discard();

private:
    void fail(QString* errorText, const QString& text) const;
    bool putInPlace(QString* errorText);
    void removeTemporary();

    FolderEntry m_target;
    QString m_shownPath;
    QByteArray m_temporaryName;
    int m_descriptor = -1;
    QFile m_file;
    bool m_committed = false;
};
