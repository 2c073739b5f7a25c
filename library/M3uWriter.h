#pragma once

#include "Track.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Writes playlist rows as an extended M3U file (the same format for ".m3u"
// and ".m3u8"): "#EXTM3U", then per row "#EXTINF:<whole seconds>,<title>"
// and the row's path or stream URL exactly as stored, in UTF-8 without a
// byte-order mark, every line ending with the platform's line end.
//
// The rule a reader must know: the file on disk is either the old one or
// the complete new one. It is written to a temporary file beside it and
// only put in place when every byte was written (QSaveFile), so a full disk
// or a vanished folder never leaves half a playlist behind.
namespace M3uWriter {

// The platform's text line end: CR LF on Windows, LF elsewhere.
QByteArray lineEnd();

// The text after "#EXTINF:<seconds>," for a row: "artist - title" when both
// are set, else the title, else the path. Control characters and line
// breaks become blanks, so a title can never spill into a line of its own
// (which a reader would take for a path), nor hold a NUL (which makes a
// reader take the file for binary and read no row at all).
QString entryTitle(const Track& track);

// Whether a row's path can stand on a line of its own: a path holding a
// line feed or carriage return (legal in a Linux file name) would be read
// back as two entries, and one holding a NUL (no file name can, but a
// dropped address might) would make the file unreadable, so such a row
// cannot be written.
bool isWritablePath(const QString& path);

// The whole file for these rows. Command rows (STOP, PAUSE) are left out,
// and so are rows whose path is not writable; `written`, when given,
// receives the number of rows written and `leftOut` the paths left out.
QByteArray render(const QList<Track>& rows, int* written = nullptr, QStringList* leftOut = nullptr);

struct Result
{
    bool saved = false;   // false when the file could not be opened, written or put in place
    int tracks = 0;       // rows written
    QStringList leftOut;  // paths of rows that M3U cannot hold, in playlist order
};

Result write(const QString& path, const QList<Track>& rows);

}  // namespace M3uWriter
