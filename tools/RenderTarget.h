#pragma once

#include "FolderEntry.h"

#include <QString>
#include <QStringList>

// Decides whether a render may write its file to a path, and holds on to
// the very entry it decided on. A render writes wherever it is told (the
// render window, the "renderplaylist" command, a remote request, a teaser),
// so the path is checked before anything is decoded: it must end in ".wav"
// or ".mp3" (and hold no NUL character, see NulInPath), it must not be one of the program's own files nor a file the
// program is recording (ProtectedFiles), and a file already there is
// replaced only when it is itself a WAV or MP3 file.
//
// The one rule: the file that is checked is the file that is written. The
// path is resolved once (FolderEntry: every link and ".." as the kernel
// takes them), what stands there is compared with the program's files by
// device and inode and, once it is none of them, read through the
// descriptor that holds it, and the writer (StagedFile) puts its file in
// place at that same entry, and only while the entry still holds what was
// checked. No program file is ever opened for reading here: closing it
// again would drop the locks SQLite holds on the library database.
//
// The check reads the settings store, so it is made on the GUI thread; the
// object it gives may then go to a render's worker.
class RenderTarget
{
public:
    enum class Kind {
        Audio,  // a render or a teaser: WAV or MP3
        Mp3,    // the stream archive's file of the "streamarchive" command
    };

    RenderTarget() = default;
    RenderTarget(RenderTarget&&) noexcept = default;
    RenderTarget& operator=(RenderTarget&&) noexcept = default;

    static RenderTarget check(const QString& path, Kind kind = Kind::Audio);

    QString path() const { return m_path; }
    // Why a render may not write there, as a phrase that reads after
    // "Cannot write <name>: "; empty when it may.
    QString problem() const { return m_problem; }
    // The entry the writer writes at (invalid when the folder could not be
    // reached: the writer then says it cannot write).
    FolderEntry takeEntry() { return std::move(m_entry); }

    // check(path).problem(), for the checks made before a render starts.
    static QString problem(const QString& path);
    // The same rule for a file that only MP3 goes to: it must end in ".mp3",
    // and a file already there must itself be an MP3 file.
    static QString mp3Problem(const QString& path);

    // The program's own files: the library database and its journal files,
    // the settings file (which also holds the cart walls and the auto-intro
    // rules), the event store and the now-playing file.
    static QStringList programFiles();

private:
    QString m_path;
    QString m_problem;
    FolderEntry m_entry;
};
