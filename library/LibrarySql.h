#pragma once

#include <QDateTime>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

// Small helpers shared by the library's store, search, import and history
// code: statements on the library connection whose failures are logged.
namespace LibrarySql {

// A statement prepared on the library connection, forward-only so that long
// results are not cached row by row.
QSqlQuery prepare(const QString& sql);

// Binds the values in order and runs the prepared statement. A null text is
// bound as the empty text, so that every empty text is stored and compared
// alike (the driver would bind it as NULL); an invalid QVariant binds NULL.
// On failure returns false and gives the driver's message in `error`: for a
// statement that could not be prepared, the reason it could not.
bool execute(QSqlQuery& query, const QVariantList& values, QString* error);

// As execute(), with a failure logged under lcLibrary with `what` (for
// example "add /m/a.mp3 to Rock") and the driver's message.
bool run(QSqlQuery& query, const QVariantList& values, const QString& what);

// Date-times as the library stores them: local time, ISO 8601 without
// fraction and without zone ("2024-05-01T14:03:59").
QString timeText(const QDateTime& when);

}  // namespace LibrarySql
