#include "LibrarySql.h"

#include "LibraryLog.h"
#include "MusicLibrary.h"

#include <QSqlError>

namespace LibrarySql {

QSqlQuery prepare(const QString& sql)
{
    QSqlQuery query(MusicLibrary::database());
    query.setForwardOnly(true);
    query.prepare(sql);
    return query;
}

namespace {

QVariant boundValue(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString && value.toString().isNull())
        return QString(QLatin1String(""));
    return value;
}

// Why a statement failed. One that could not be prepared fails to run with a
// message about its parameters; the reason it could not be prepared (a
// missing table, a damaged file) is the one worth reading.
QString failureOf(const QSqlQuery& query)
{
    QSqlDatabase db = MusicLibrary::database();
    if (db.isOpen() && !query.lastQuery().isEmpty()) {
        QSqlQuery probe(db);
        if (!probe.prepare(query.lastQuery()))
            return probe.lastError().text();
    }
    return query.lastError().text();
}

}  // namespace

bool execute(QSqlQuery& query, const QVariantList& values, QString* error)
{
    for (const QVariant& value : values)
        query.addBindValue(boundValue(value));
    if (query.exec())
        return true;
    *error = failureOf(query);
    return false;
}

bool run(QSqlQuery& query, const QVariantList& values, const QString& what)
{
    QString error;
    if (execute(query, values, &error))
        return true;
    qCWarning(lcLibrary).noquote() << "Library database: cannot" << what << "-" << error;
    return false;
}

QString timeText(const QDateTime& when)
{
    return when.toString(Qt::ISODate);
}

}  // namespace LibrarySql
