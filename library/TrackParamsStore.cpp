// The track_params table of the library database: one compact JSON object
// per file path, keyed byte for byte by the path as callers give it.

#include "LibraryLog.h"
#include "LibrarySql.h"
#include "MusicLibrary.h"
#include "TrackParams.h"
#include "TrackParamsNotifier.h"

#include <QJsonDocument>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// The engine reads parameters on every position update: a database that has
// gone away must not flood the log, so each kind of failure is logged once
// until a statement succeeds again.
QSet<QString>& reportedFailures()
{
    static QSet<QString> failures;
    return failures;
}

// Runs one prepared statement; a failure is logged.
bool runParamsQuery(QSqlQuery& query, const QVariantList& values, const char* what, const QString& path)
{
    QString error;
    if (LibrarySql::execute(query, values, &error)) {
        reportedFailures().clear();
        return true;
    }
    if (!reportedFailures().contains(what + error)) {
        reportedFailures().insert(what + error);
        qCWarning(lcLibrary).noquote()
            << QStringLiteral("Track parameters: cannot %1 %2 - %3").arg(QLatin1String(what), path, error);
    }
    return false;
}

// A damaged record is reported once per path.
void reportDamaged(const QString& path)
{
    static QSet<QString> reported;
    if (reported.contains(path))
        return;
    reported.insert(path);
    qCWarning(lcLibrary).noquote()
        << QStringLiteral("Track parameters: the stored record of %1 is not a JSON object; using the defaults")
               .arg(path);
}

}  // namespace

void TrackParams::ensureTable()
{
    QSqlQuery query(MusicLibrary::database());
    if (!query.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS track_params( filepath TEXT PRIMARY KEY, params TEXT)")))
        qCWarning(lcLibrary).noquote() << "Track parameters: cannot create the table -"
                                       << query.lastError().text();
    TrackParamsNotifier::ensureTable();
}

TrackParams TrackParams::load(const QString& path)
{
    if (path.isEmpty())
        return {};
    QSqlQuery query = LibrarySql::prepare(QStringLiteral("SELECT params FROM track_params WHERE filepath=?"));
    if (!runParamsQuery(query, {path}, "read", path) || !query.next())
        return {};

    const QJsonDocument document = QJsonDocument::fromJson(query.value(0).toString().toUtf8());
    if (!document.isObject()) {
        reportDamaged(path);
        return {};
    }
    return fromJson(document.object());
}

void TrackParams::save(const QString& path, const TrackParams& params)
{
    if (path.isEmpty())
        return;
    if (isDefault(params)) {
        remove(path);
        return;
    }
    const QString json = QString::fromUtf8(QJsonDocument(toJson(params)).toJson(QJsonDocument::Compact));
    QSqlQuery query = LibrarySql::prepare(QStringLiteral("INSERT INTO track_params(filepath,params) VALUES(?,?) "
                                                         "ON CONFLICT(filepath) DO UPDATE SET params=excluded.params"));
    runParamsQuery(query, {path, json}, "store", path);
    TrackParamsNotifier::instance()->announce(path);
}

void TrackParams::remove(const QString& path)
{
    QSqlQuery query = LibrarySql::prepare(QStringLiteral("DELETE FROM track_params WHERE filepath=?"));
    runParamsQuery(query, {path}, "delete", path);
    TrackParamsNotifier::instance()->announce(path);
}

void TrackParams::setRating(const QString& path, int value)
{
    TrackParams params = load(path);
    params.rating = qBound(0, value, 10);
    save(path, params);
}
