// The store operations of MusicLibrary: libraries, adding and changing
// tracks, play counts and the removal of missing files.

#include "MusicLibrary.h"

#include "FolderScan.h"
#include "LibrarySql.h"
#include "LibraryTransaction.h"
#include "UrlMask.h"

#include <QFileInfo>

#include <optional>

// True means the statement ran, not that a library was made: OR IGNORE skips a row that conflicts
// with a stored one without an error. A name of blanks only is refused before the database is
// asked.
bool MusicLibrary::createLibrary(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return false;
    QSqlQuery query = LibrarySql::prepare(QStringLiteral("INSERT OR IGNORE INTO libraries(name) VALUES(?)"));
    return LibrarySql::run(query, {trimmed}, QStringLiteral("create the library %1").arg(trimmed));
}

// The name is matched as given, without trimming. The result is that of the second statement, and
// a name that matches no row still gives true, since deleting nothing is no error.
bool MusicLibrary::deleteLibrary(const QString& name)
{
    QSqlQuery rows = LibrarySql::prepare(QStringLiteral("DELETE FROM tracks WHERE library=?"));
    LibrarySql::run(rows, {name}, QStringLiteral("delete the tracks of the library %1").arg(name));
    QSqlQuery library = LibrarySql::prepare(QStringLiteral("DELETE FROM libraries WHERE name=?"));
    return LibrarySql::run(library, {name}, QStringLiteral("delete the library %1").arg(name));
}

QStringList MusicLibrary::libraryNames()
{
    QStringList names;
    QSqlQuery query = LibrarySql::prepare(QStringLiteral("SELECT name FROM libraries ORDER BY name COLLATE NOCASE"));
    if (!LibrarySql::run(query, {}, QStringLiteral("list the libraries")))
        return names;
    while (query.next())
        names << query.value(0).toString();
    return names;
}

// No library is named in the condition, so a play counts in every library that holds this path,
// whichever one is open.
void MusicLibrary::recordPlay(const QString& filePath, const QDateTime& when)
{
    if (filePath.isEmpty())
        return;
    QSqlQuery query = LibrarySql::prepare(
        QStringLiteral("UPDATE tracks SET play_count = play_count + 1, last_played = ? WHERE filepath = ?"));
    LibrarySql::run(query, {LibrarySql::timeText(when), filePath},
                    QStringLiteral("count a play of %1").arg(filePath));
}

bool MusicLibrary::open(const QString& libraryName)
{
    folderMode = false;
    tracks.clear();
    // Trimmed just as createLibrary trims it, so that the later conditions on library=? compare
    // against the same text that was stored.
    name = libraryName.trimmed();
    createLibrary(name);
    return true;
}

int MusicLibrary::openFolder(const QString& dir)
{
    // The mode has to be set before addFolder runs: addTrack looks at it to choose between the
    // list in memory and an INSERT.
    folderMode = true;
    name = dir;
    tracks.clear();
    return addFolder(dir, true);
}

bool MusicLibrary::addTrack(const Track& track)
{
    if (folderMode) {
        tracks.append(track);
        return true;
    }

    QSqlQuery query = LibrarySql::prepare(QStringLiteral(
        "INSERT INTO tracks(library, filepath, filename, artist, title, album, genre, comment, year, "
        "duration_ms, duration_str, category, is_stream, stream_limit_ms, date_added) "
        "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    const QVariant none;  // SQL NULL
    // The order follows the column list of the INSERT above, fifteen values for fifteen
    // placeholders; a new column needs its place in all three. A stream gets no file name, and a
    // length of 0 leaves duration_str NULL while duration_ms still stores the 0.
    const QVariantList values = {
        name,
        track.filePath,
        track.isStream ? none : QFileInfo(track.filePath).fileName(),
        track.artist,
        track.title,
        track.album,
        track.genre,
        track.comment,
        track.year,
        track.durationMs,
        track.durationMs > 0 ? QVariant(Track::formatDuration(track.durationMs)) : none,
        track.category,
        track.isStream ? 1 : 0,
        track.streamLimitMs,
        LibrarySql::timeText(QDateTime::currentDateTime()),
    };
    return LibrarySql::run(query, values, QStringLiteral("add %1 to the library %2").arg(track.filePath, name));
}

int MusicLibrary::addFiles(const QStringList& paths)
{
    // The tags are read before the transaction begins: the write lock it
    // takes would otherwise be held while files on a slow share are read,
    // and the other program (on air, counting plays) would give up waiting.
    return addTracks(readFiles(paths));
}

// Gives the tracks in the order of the paths, leaving out names that are not supported audio
// files. The stop flag is optional and is looked at before each file, so a stopped call hands back
// what it has read so far.
QList<Track> MusicLibrary::readFiles(const QStringList& paths, const std::atomic_bool* stop)
{
    QList<Track> read;
    for (const QString& path : paths) {
        if (stop && stop->load())
            break;
        if (!isSupportedAudioFile(path))
            continue;
        Track track;
        // The result needs no test: readTags returns true on every path and falls back to the file
        // name for a missing title, so a file without tags still becomes a track.
        readTags(path, track);
        read << track;
    }
    return read;
}

int MusicLibrary::addTracks(const QList<Track>& read)
{
    // Folder mode writes nothing to the database, so it needs no transaction.
    std::optional<LibraryTransaction> batch;
    if (!folderMode)
        batch.emplace(QStringLiteral("add files to the library %1").arg(name));
    int added = 0;
    // A track that cannot be added is left out of the count and the loop goes on: three tracks
    // with one failed insert give 2.
    for (const Track& track : read) {
        if (addTrack(track))
            ++added;
    }
    // Without the commit none of the inserts last, so the count falls to 0 whatever addTrack
    // reported.
    if (batch && !batch->commit())
        return 0;
    return added;
}

int MusicLibrary::addFolder(const QString& dir, bool recursive)
{
    int added = 0;
    // Each list the walk hands over goes through addFiles by itself, so in database mode it has
    // its own transaction, and a failed commit loses that list and not the ones before it.
    FolderScan::walk(dir, recursive, [&](const QStringList& files) { added += addFiles(files); });
    return added;
}

// Collects paths only; no tags are read and nothing is stored.
QStringList MusicLibrary::scanFolder(const QString& folder, bool recursive, const std::atomic_bool* stop)
{
    QStringList found;
    FolderScan::walk(folder, recursive, [&](const QStringList& files) { found += files; }, stop);
    return found;
}

void MusicLibrary::addStream(const QString& title, const QString& url)
{
    Track track;
    track.isStream = true;
    track.filePath = url.trimmed();
    track.title = title.trimmed();
    // An unnamed stream is titled with its address, its password masked:
    // the title goes on show (playlists, the history, reports) and to logs.
    if (track.title.isEmpty())
        track.title = UrlMask::masked(track.filePath);
    track.artist = QStringLiteral("Online stream");
    addTrack(track);
}

void MusicLibrary::updateStream(const QString& oldUrl, const QString& title, const QString& newUrl)
{
    if (folderMode)
        return;
    const QString url = newUrl.trimmed();
    QString newTitle = title.trimmed();
    if (newTitle.isEmpty())
        newTitle = UrlMask::masked(url);
    // The old address must equal the stored one exactly, and addStream stored it trimmed. Every
    // stream of this library with that address changes; a file row with the same path is left
    // alone.
    QSqlQuery query = LibrarySql::prepare(
        QStringLiteral("UPDATE tracks SET filepath=?, title=? WHERE library=? AND filepath=? AND is_stream=1"));
    LibrarySql::run(query, {url, newTitle, name, oldUrl},
                    QStringLiteral("change the stream %1 of the library %2").arg(oldUrl, name));
}

// Returns how many tracks took the length, 0 when none has this path, or -1 when the statement
// failed. Streams are never changed.
int MusicLibrary::setDuration(const QString& path, qint64 ms)
{
    if (folderMode) {
        int changed = 0;
        for (Track& track : tracks) {
            if (track.filePath == path && !track.isStream) {
                track.durationMs = ms;
                ++changed;
            }
        }
        return changed;
    }

    // Both columns are written together because searches test duration_str, which would otherwise
    // keep showing the old length.
    QSqlQuery query = LibrarySql::prepare(QStringLiteral(
        "UPDATE tracks SET duration_ms=?, duration_str=? WHERE library=? AND filepath=? AND is_stream=0"));
    if (!LibrarySql::run(query, {ms, Track::formatDuration(ms), name, path},
                         QStringLiteral("store the length of %1").arg(path)))
        return -1;
    return query.numRowsAffected();
}

int MusicLibrary::removeMissingFiles()
{
    QStringList missing;
    // The list has one entry for each stored track, so a missing path held twice counts as 2, and
    // both rows go with its first DELETE.
    for (const QString& path : filePaths()) {
        if (!path.isEmpty() && !QFileInfo::exists(path))
            missing << path;
    }
    if (missing.isEmpty())
        return 0;

    // A folder-mode library lives only in memory: the missing files are
    // counted, and no row of a database library is touched.
    if (!folderMode && !removeFiles(missing))
        return 0;
    return missing.size();
}

QStringList MusicLibrary::filePaths() const
{
    QStringList paths;
    if (folderMode) {
        for (const Track& track : tracks) {
            if (!track.isStream)
                paths << track.filePath;
        }
        return paths;
    }
    // Only the paths: reading whole tracks of a large library would cost
    // far more than looking for their files.
    QSqlQuery query =
        LibrarySql::prepare(QStringLiteral("SELECT filepath FROM tracks WHERE library=? AND is_stream=0"));
    if (!LibrarySql::run(query, {name}, QStringLiteral("list the files of the library %1").arg(name)))
        return paths;
    while (query.next())
        paths << query.value(0).toString();
    return paths;
}

// One prepared statement serves all paths inside one transaction. A path that comes again deletes
// nothing the second time, and the result is that of the commit.
bool MusicLibrary::removeFiles(const QStringList& paths)
{
    if (folderMode || paths.isEmpty())
        return true;
    LibraryTransaction batch(QStringLiteral("remove missing files from the library %1").arg(name));
    QSqlQuery query =
        LibrarySql::prepare(QStringLiteral("DELETE FROM tracks WHERE library=? AND filepath=? AND is_stream=0"));
    for (const QString& path : paths)
        LibrarySql::run(query, {name, path}, QStringLiteral("remove %1 from the library %2").arg(path, name));
    return batch.commit();
}

int MusicLibrary::trackCount() const
{
    if (folderMode)
        return tracks.size();
    QSqlQuery query = LibrarySql::prepare(QStringLiteral("SELECT COUNT(*) FROM tracks WHERE library=?"));
    // The single row of the count can be read only after next() has moved onto it. A failure gives
    // 0, the same as an empty library.
    if (!LibrarySql::run(query, {name}, QStringLiteral("count the tracks of the library %1").arg(name))
        || !query.next())
        return 0;
    return query.value(0).toInt();
}

QStringList MusicLibrary::filesWithoutLength() const
{
    QStringList paths;
    if (folderMode) {
        // An empty search text hands back the whole list in its stored order.
        for (const Track& track : search(QString())) {
            if (!track.isStream && track.durationMs < 1 && !track.filePath.isEmpty())
                paths << track.filePath;
        }
        return paths;
    }
    // Read through the partial index idx_tracks_unsized (the planner would
    // rather walk the ordering index of the whole library), so a large
    // library whose lengths are all known answers at once.
    QSqlQuery query = LibrarySql::prepare(QStringLiteral(
        "SELECT filepath FROM tracks INDEXED BY idx_tracks_unsized WHERE library=? AND is_stream=0 "
        "AND (duration_ms<1 OR duration_ms IS NULL) AND filepath<>'' "
        "ORDER BY artist COLLATE NOCASE, title COLLATE NOCASE, id"));
    // SQLite refuses a statement whose INDEXED BY index cannot serve it, so the conditions above
    // must keep matching that partial index, or this returns an empty list.
    if (!LibrarySql::run(query, {name}, QStringLiteral("list the files without a length in the library %1").arg(name)))
        return paths;
    while (query.next())
        paths << query.value(0).toString();
    return paths;
}
