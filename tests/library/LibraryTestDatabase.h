#pragma once

#include "Track.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

// A private library database per test case, and quick SQL on it.
namespace LibraryTestDatabase {

// Starts the case on its own configuration folder with no connection made,
// as a fresh program start would; the full-text module and the play
// history's table flag are back at their defaults. Returns the folder.
QString startFresh(const QString& caseName);

// Starts again on the configuration folder of an earlier case, with no
// connection made.
void reopen(const QString& configFolder);

// Closes the connection as a program exit would, so the next start opens
// the same file anew.
void restart();

QString databasePath();

// The first value of the first row, or an invalid variant.
QVariant scalar(const QString& sql);

// One column of every row, as text.
QStringList column(const QString& sql, int index = 0);

// Runs a statement; a failure is printed and reported as false.
bool exec(const QString& sql);

// Runs a statement on a connection of its own to the same file, as another
// program on the library would; a failure is printed and reported as false.
bool execElsewhere(const QString& sql);

// A play stored as the play history stores it, at the given time (ISO 8601
// without fraction), with the file path "/m/" followed by the title; an
// invalid duration is stored as NULL. The history's table is made first when
// needed. False, with a warning, when the statement failed.
bool addPlay(const QString& playedAt, const QString& artist, const QString& title, const QVariant& durationMs);

// One text field of every track, in order (for example &Track::title).
QStringList fieldOf(const QList<Track>& tracks, QString Track::*field);

// A track with the fields a search looks at.
Track makeTrack(const QString& artist, const QString& title, const QString& path, int year = 0, qint64 ms = 0,
                const QString& album = {}, const QString& genre = {}, const QString& comment = {});

// Empty files (and, for entries ending in "/", folders) under a folder, made
// with their parent folders: enough for the folder walk and the store,
// which name such files after themselves. Returns the files' paths.
QStringList makeEmptyFiles(const QString& folder, const QStringList& entries);

// `count` names from a pattern whose "%1" takes a three-digit number.
QStringList numberedNames(const QString& pattern, int count);

}  // namespace LibraryTestDatabase
