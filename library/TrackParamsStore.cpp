// The track_params table of the library database: one compact JSON object
// per file path, keyed byte for byte by the path as callers give it.

#include "LibraryLog.h"
#include "MusicLibrary.h"
#include "TrackParams.h"
#include "TrackParamsNotifier.h"

#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>

namespace {

bool execute(QSqlQuery& query, const char* what, const QString& path)
{
    if (query.exec())
        return true;
    qCWarning(lcLibrary).noquote() << "Track parameters: cannot" << what << path << "-"
                                   << query.lastError().text();
    return false;
}

}  // namespace

void TrackParams::ensureTable()
{
    QSqlQuery query(MusicLibrary::database());
    if (!query.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS track_params( filepath TEXT PRIMARY KEY, params TEXT)")))
        qCWarning(lcLibrary).noquote() << "Track parameters: cannot create the table -"
                                       << query.lastError().text();
}

TrackParams TrackParams::load(const QString& path)
{
    if (path.isEmpty())
        return {};
    QSqlQuery query(MusicLibrary::database());
    query.prepare(QStringLiteral("SELECT params FROM track_params WHERE filepath=?"));
    query.addBindValue(path);
    if (!execute(query, "read", path) || !query.next())
        return {};

    const QJsonDocument document = QJsonDocument::fromJson(query.value(0).toString().toUtf8());
    if (!document.isObject()) {
        qCWarning(lcLibrary).noquote() << "Track parameters: the stored record of" << path
                                       << "is not a JSON object; using the defaults";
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
    QSqlQuery query(MusicLibrary::database());
    query.prepare(QStringLiteral(
        "INSERT INTO track_params(filepath,params) VALUES(?,?) "
        "ON CONFLICT(filepath) DO UPDATE SET params=excluded.params"));
    query.addBindValue(path);
    query.addBindValue(QString::fromUtf8(QJsonDocument(toJson(params)).toJson(QJsonDocument::Compact)));
    execute(query, "store", path);
    emit TrackParamsNotifier::instance()->changed(path);
}

void TrackParams::remove(const QString& path)
{
    QSqlQuery query(MusicLibrary::database());
    query.prepare(QStringLiteral("DELETE FROM track_params WHERE filepath=?"));
    query.addBindValue(path);
    execute(query, "delete", path);
    emit TrackParamsNotifier::instance()->changed(path);
}

void TrackParams::setRating(const QString& path, int value)
{
    TrackParams params = load(path);
    params.rating = qBound(0, value, 10);
    save(path, params);
}
