#pragma once

#include <QByteArray>
#include <QString>

// Reads the whole of a file that outside input names (a playlist a command
// loads, an event list the operator picks, a legacy library file) without
// letting that name hold up or exhaust the program. Only a regular file is
// read: opening a FIFO waits for a writer, and a device such as /dev/zero
// never ends. A file above the caller's limit is refused before a byte is
// read, and the read stops one byte past the limit, so a file that grows
// between the check and the read cannot grow the program either. The limit
// is a ceiling, not a reservation: a read takes memory for what the file
// holds. The library database and its journal files are never opened (a
// command may name them): closing a descriptor of one of them would drop the
// locks SQLite holds on it.
//
// It keeps nothing but the database's names, found once, so it may run on
// any thread.
namespace RegularFileReader {

enum class Outcome
{
    Read,            // bytes holds the whole file
    CannotOpen,      // missing, not permitted, a folder, a path holding a NUL, ...: see error
    NotRegularFile,  // a FIFO, a device or a socket: never opened for reading
    TooLarge,        // above the limit: nothing read
    LibraryDatabase, // the library database or one of its journal files
};

struct Result
{
    Outcome outcome = Outcome::CannotOpen;
    QByteArray bytes;
    QString error;  // the system's words when the file could not be opened
};

Result read(const QString& path, qint64 maxBytes);

// Why a file was refused, for a log line: "not a regular file", "larger
// than 16 MiB" (the limit in whole MiB, or in bytes below one MiB) or "the
// library database"; empty for the outcomes that are no refusal.
QString refusalText(Outcome outcome, qint64 maxBytes);

}  // namespace RegularFileReader
