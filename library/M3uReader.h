#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Reads the entries of a playlist file: M3U, M3U8, PLS, or any other text
// file read by the M3U line rules. One reader serves the playlists the
// operator opens, the playlists that commands load and the jingle playlists
// of the auto-intro rules, so all of them resolve entries alike.
//
// Only a regular file of at most maxFileBytes is read: a FIFO, a device or a
// socket (or a file above the limit) is refused before a byte is read, so a
// playlist that names one can neither hold up the caller nor fill memory.
//
// The rule a reader must know: an entry is never checked against the disk.
// A stream URL passes unchanged, an absolute path passes unchanged, and a
// relative path is joined to the playlist's folder; whether the file exists
// is the player's business.
namespace M3uReader {

// 16 MiB: some 150,000 entries of long paths, far beyond any real playlist.
constexpr qint64 maxFileBytes = 16 * 1024 * 1024;

struct Result
{
    bool opened = false;   // false when the file could not be opened for reading, or was refused
    bool binary = false;   // the file is no text (see isBinary): no entries were read
    QString refused;       // why the file was not even opened: "not a regular file" or
                           // "larger than 16 MiB"; empty otherwise
    // The file says it is a playlist (see isPlaylistFile), by the name of
    // the file the path leads to (a symbolic link's own name does not count)
    // or by its first line; any other text is read by the M3U rules all the
    // same.
    bool recognised = false;
    QStringList entries;   // stream URLs and paths, in file order
    // Entries whose text holds a NUL character (NulInPath), in file order:
    // they are not among `entries`, and the caller says they were left out.
    QStringList leftOut;
};

// The entries of the file at `path`. A relative `path` is taken from the
// process's current folder. A PLS file (see isPls) gives its "FileN=" values
// in N order; any other file is read by the M3U line rules. A binary file
// (an MP3 picked through "All files") gives no entries at all, rather than
// a playlist of junk. A file that is not regular or too large gives
// `refused` and no entries.
Result read(const QString& path);


// Whether the start of a file (its first 4 KiB are enough) is no playlist
// text: it holds a NUL byte and does not begin with a byte-order mark that
// names UTF-16 or UTF-32, whose text is full of NUL bytes.
bool isBinary(const QByteArray& head);

// The text of a playlist file: UTF-8 unless the bytes start with a
// byte-order mark naming UTF-16 or UTF-32; a UTF-8 mark is dropped.
QString decode(const QByteArray& bytes);

// The entries of a decoded text. Each line is trimmed; empty lines and lines
// starting with "#" (the "#EXTM3U" and "#EXTINF" lines among them) are
// skipped; the rest go through resolveEntry.
QStringList entriesOf(const QString& text, const QString& folder);

// Whether a file says it is a playlist: its name ends in ".m3u", ".m3u8" or
// ".pls" (any letter case), or its first line that is not blank is the
// "#EXTM3U" header (attributes may follow it) or the "[playlist]" header. Callers that must not read just any
// text file (a remote request names the file) take only these.
bool isPlaylistFile(const QString& path, const QString& text);

// Whether a playlist is PLS: its name ends in ".pls" (any letter case), or
// its first line that is not blank is the "[playlist]" section header.
bool isPls(const QString& path, const QString& text);

// The entries of a decoded PLS text: the values of its "FileN=" keys (key
// names in any letter case), trimmed, ordered by N and resolved like M3U
// lines. Empty values are skipped; a repeated N keeps its last value. Lines
// that are no "FileN=" key (the header, "TitleN=", "LengthN=",
// "NumberOfEntries=", "Version=", comments) carry nothing.
QStringList entriesOfPls(const QString& text, const QString& folder);

// One trimmed line of a playlist in `folder` (absolute, forward slashes).
QString resolveEntry(const QString& line, const QString& folder);

// Whether a playlist line names an absolute path, on every platform: after
// reading each backslash as a slash it starts with a slash (a root or UNC
// path), or its second character is a colon (a drive path such as C:\a.mp3).
bool isAbsoluteEntry(const QString& line);

}  // namespace M3uReader
