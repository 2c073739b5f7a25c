#pragma once

#include "Track.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <atomic>

class QSqlQuery;

// The handle on the music libraries kept in the library database
// ("library.db" in the per-user configuration folder, shared with the
// library manager program). The static part owns the one connection of the
// process and its schema.
//
// An instance stands for one library. In database mode (after open()) it is
// the rows of `tracks` whose `library` column holds its name; in folder mode
// (after openFolder()) it is the audio files of one folder tree, held only in
// memory and never written to the database. Each user owns its instances.
class MusicLibrary
{
public:
    // A search of one library: a text for any field and one for each of eight
    // fields. An empty string sets no condition on its field.
    struct Query
    {
        QString any;
        QString artist;
        QString title;
        QString album;
        QString genre;
        QString comment;
        QString filename;
        QString year;
        QString duration;
    };

    // Database mode: the open library's name (trimmed); folder mode: the
    // folder path as it was given.
    QString name;
    bool folderMode = false;
    // Folder mode only: the folder's tracks in the order they were added.
    QList<Track> tracks;

    // Name of the process-wide connection to library.db.
    static const QString connectionName;

    // True once the schema preparation has made (or found) the full-text
    // table; the search uses FTS5 when set and LIKE conditions otherwise.
    static bool ftsAvailable;

    // The SQLite module the full-text table is created with. Only diagnostics
    // change it, to run the program as it behaves on an SQLite without FTS5.
    static QString fullTextModule;

    // The connection "ov_library", made and opened on the first call.
    static QSqlDatabase database();

    // Opens the database and, when open, prepares the schema, the per-track
    // parameter table and the one-time legacy import. Returns whether the
    // database is open; the programs start either way.
    static bool initialize();

    // Creates and upgrades the library tables and sets ftsAvailable.
    static void createSchema();

    // A Track from the current row of a query that selected the columns of
    // `tracks` by name.
    static Track trackFromRow(const QSqlQuery& query);

    // The folder that holds library.db.
    static QString databaseFolder();
    // library.db and the journal files SQLite keeps beside it. SQLite holds
    // record locks on them, which go as soon as the process closes any
    // descriptor of the file, so nothing else in the program opens them.
    static QStringList databaseFiles();

    // --- Libraries of the database -------------------------------------

    // Makes the library (name trimmed) unless it exists. False for a blank
    // name or a failed statement; true when it already existed.
    static bool createLibrary(const QString& name);

    // Deletes the library of exactly this name and all its rows.
    static bool deleteLibrary(const QString& name);

    // All library names, in case-insensitive order.
    static QStringList libraryNames();

    // Counts one play of the file in every library that holds it.
    static void recordPlay(const QString& filePath, const QDateTime& when);

    // Fills the track from the file's tags and length. Without a title tag
    // the title (and, without an artist tag, the artist) comes from the file
    // name. A file that cannot be read keeps length 0. Always true.
    static bool readTags(const QString& path, Track& track);

    // The absolute paths of the audio files under a folder: each folder's own
    // files first, sorted by name, then its subfolders in name order (the
    // walk of FolderScan). Touches no database and no shared object, so it
    // may run on a worker thread; it ends early when `stop` becomes true.
    static QStringList scanFolder(const QString& folder, bool recursive, const std::atomic_bool* stop = nullptr);

    // At start-up on a database without libraries: turns each legacy
    // "libraries/*.json" file of the configuration folder into a library.
    static void importLegacyJson();

    // --- One library ----------------------------------------------------

    // Database mode on the library of that name (trimmed), made when missing.
    bool open(const QString& libraryName);

    // Folder mode on a folder tree; returns the number of tracks found.
    int openFolder(const QString& dir);

    // Adds one track: a row of this library, or in folder mode an entry of
    // `tracks`. Returns whether it was stored (failures are logged).
    bool addTrack(const Track& track);

    // Adds the supported audio files among the paths with their tags, in one
    // transaction; returns the number of tracks really stored.
    int addFiles(const QStringList& paths);

    // The supported audio files among the paths, in order, each filled by
    // readTags. Touches no database, so it may run on a worker thread; when
    // `stop` becomes true it ends early with what it has read.
    static QList<Track> readFiles(const QStringList& paths, const std::atomic_bool* stop = nullptr);

    // Adds tracks read by readFiles in one transaction; returns the number
    // stored, 0 when the batch could not be committed.
    int addTracks(const QList<Track>& read);

    // Adds the audio files of a folder (and with `recursive` its subfolders),
    // one transaction per folder; returns the number of tracks stored.
    int addFolder(const QString& dir, bool recursive);

    // Adds a network stream; a blank title gives the URL as the title.
    void addStream(const QString& title, const QString& url);

    // Changes the URL and title of this library's stream rows with oldUrl.
    void updateStream(const QString& oldUrl, const QString& title, const QString& newUrl);

    // Stores a resolved length on every file track with exactly this path;
    // returns the number of tracks changed, -1 when the statement failed.
    int setDuration(const QString& path, qint64 ms);

    // Deletes the file tracks whose files no longer exist (streams are never
    // touched); returns the number of missing tracks, a path held by two rows
    // counting twice, or 0 when the deletion could not be committed. Folder
    // mode only counts them.
    int removeMissingFiles();

    // The number of tracks of this library.
    int trackCount() const;

    // The paths of this library's file tracks (streams left out).
    QStringList filePaths() const;

    // Deletes this library's file tracks with these paths in one transaction
    // (streams are never touched); false when it could not be committed.
    bool removeFiles(const QStringList& paths);

    // The paths of the file tracks whose length is not known yet, in the
    // order of search(""): what the duration scanner has to find.
    QStringList filesWithoutLength() const;

    // --- Search -----------------------------------------------------------

    // The tracks that match a free text; an empty text gives all tracks,
    // ordered by artist and title without regard to letter case.
    QList<Track> search(const QString& text) const;

    // The tracks that meet every non-empty field of the query.
    QList<Track> searchByQuery(const Query& query) const;

    // The ids of the rows searchByQuery would give, in its order, without
    // reading the rows themselves; database mode only (empty in folder mode).
    QList<qint64> searchIdsByQuery(const Query& query) const;

    // This library's tracks with these ids, by id; an id no longer stored
    // is not there.
    QHash<qint64, Track> tracksWithIds(const QList<qint64>& ids) const;

    // The free-text search of a library in folder mode.
    QList<Track> searchInMemory(const QString& text) const;

    // Appends the full-text prefix terms of one value: each word, quoted, as
    // `"word"*`, or `column:"word"*` when a column is named. Inside a word,
    // the full-text syntax characters and control characters split it the
    // way the tokenizer splits the indexed text ("Rock(n)Roll" gives
    // `"Rock n Roll"*`); a word with no letter or digit gives no term.
    static void addFtsTerms(QStringList& terms, const QString& column, const QString& value);

    // Appends "<column> LIKE ?" and "%value%" when the value is not empty.
    static void addLikeTerm(QStringList& conditions, QStringList& values, const QString& column,
                            const QString& value);

private:
    // A search statement and the values it takes after the library's name.
    struct Statement
    {
        QString sql;
        QStringList values;
    };
    static Statement statementFor(const Query& query, const QString& columns);
    QList<Track> runSearch(const QString& sql, const QStringList& values) const;
};

Q_DECLARE_METATYPE(MusicLibrary::Query)
