/*
 * Gives tests a library database of their own by changing process-wide state instead of handing
 * out objects. startFresh, reopen and restart drop the connection registered under
 * MusicLibrary::connectionName and clear the flags kept about it; the first two also switch
 * XDG_CONFIG_HOME. The SQL helpers then run on MusicLibrary::database(), except execElsewhere,
 * which opens databasePath() itself. The helpers for tracks, files and names leave the database
 * alone.
 */
#include "LibraryTestDatabase.h"

#include "MusicLibrary.h"
#include "PlayHistory.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace LibraryTestDatabase {

QString startFresh(const QString& caseName)
{
    const QString config = TestEnvironment::makeFolder(caseName + QStringLiteral("/config"));
    reopen(config);
    // Set here and not in reopen(), so a case that picks another module keeps it across reopen()
    // and restart().
    MusicLibrary::fullTextModule = QStringLiteral("fts5");
    return config;
}

void reopen(const QString& configFolder)
{
    // Queries on this connection must be gone by now: Qt warns and breaks them when their
    // connection is removed.
    if (QSqlDatabase::contains(MusicLibrary::connectionName))
        QSqlDatabase::removeDatabase(MusicLibrary::connectionName);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configFolder));
    MusicLibrary::ftsAvailable = false;
    // Left true, this would make addPlay() skip ensureTable() on a new file that has no
    // play_history table.
    PlayHistory::tableReady = false;
}

void restart()
{
    QSqlDatabase::removeDatabase(MusicLibrary::connectionName);
    MusicLibrary::ftsAvailable = false;
    PlayHistory::tableReady = false;
}

QString databasePath()
{
    return MusicLibrary::databaseFolder() + QStringLiteral("/library.db");
}

QVariant scalar(const QString& sql)
{
    QSqlQuery query(MusicLibrary::database());
    // A failed statement and an empty result look alike to the caller, and toInt() gives 0 for
    // both.
    if (!query.exec(sql) || !query.next())
        return {};
    return query.value(0);
}

QStringList column(const QString& sql, int index)
{
    QStringList values;
    QSqlQuery query(MusicLibrary::database());
    if (!query.exec(sql))
        qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
    // After a failed exec next() returns false, so the caller gets an empty list.
    while (query.next())
        values << query.value(index).toString();
    return values;
}

bool exec(const QString& sql)
{
    QSqlQuery query(MusicLibrary::database());
    const bool ok = query.exec(sql);
    if (!ok)
        qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
    return ok;
}

bool execElsewhere(const QString& sql)
{
    const QString name = QStringLiteral("ov_other_program");
    bool ok = false;
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        other.setDatabaseName(databasePath());
        QSqlQuery query(other);
        ok = other.open() && query.exec(sql);
        if (!ok)
            qWarning("%s elsewhere: %s", qPrintable(sql), qPrintable(query.lastError().text()));
    }
    // The query and the handle died with the block above; if either still lived, Qt would warn
    // that the connection is in use.
    QSqlDatabase::removeDatabase(name);
    return ok;
}

QStringList fieldOf(const QList<Track>& tracks, QString Track::*field)
{
    QStringList values;
    for (const Track& track : tracks)
        values << track.*field;
    return values;
}

Track makeTrack(const QString& artist, const QString& title, const QString& path, int year, qint64 ms,
                const QString& album, const QString& genre, const QString& comment)
{
    Track track;
    track.artist = artist;
    track.title = title;
    track.filePath = path;
    track.year = year;
    track.durationMs = ms;
    track.album = album;
    track.genre = genre;
    track.comment = comment;
    return track;
}

QStringList makeEmptyFiles(const QString& folder, const QStringList& entries)
{
    QStringList files;
    for (const QString& entry : entries) {
        const QString path = folder + QLatin1Char('/') + entry;
        // Under "/t", the entry "a/" makes the folder /t/a and adds nothing to the result, while
        // "a/b.mp3" makes /t/a and then the listed file.
        if (entry.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(path);
            continue;
        }
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qWarning("cannot make %s", qPrintable(path));
        files << path;
    }
    return files;
}

QStringList numberedNames(const QString& pattern, int count)
{
    QStringList names;
    // Numbers start at 0: "Song %1" with a count of 2 gives "Song 000" and "Song 001".
    for (int i = 0; i < count; ++i)
        names << pattern.arg(i, 3, 10, QLatin1Char('0'));
    return names;
}

bool addPlay(const QString& playedAt, const QString& artist, const QString& title, const QVariant& durationMs)
{
    if (!PlayHistory::tableReady)
        PlayHistory::ensureTable();
    QSqlQuery query(MusicLibrary::database());
    query.prepare(QStringLiteral("INSERT INTO play_history(played_at,artist,title,filepath,duration_ms) "
                                 "VALUES(?,?,?,?,?)"));
    query.addBindValue(playedAt);
    query.addBindValue(artist);
    query.addBindValue(title);
    query.addBindValue(QStringLiteral("/m/") + title);
    query.addBindValue(durationMs);
    if (query.exec())
        return true;
    qWarning("addPlay %s: %s", qPrintable(playedAt), qPrintable(query.lastError().text()));
    return false;
}

}  // namespace LibraryTestDatabase
