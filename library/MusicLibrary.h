#pragma once

#include "Track.h"

#include <QSqlDatabase>
#include <QString>

class QSqlQuery;

// The handle on the music libraries kept in the library database
// ("library.db" in the per-user configuration folder, shared with the
// library manager program). The static part owns the one connection of the
// process and its schema.
class MusicLibrary
{
public:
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
};
