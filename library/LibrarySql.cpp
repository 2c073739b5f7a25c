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

bool run(QSqlQuery& query, const QVariantList& values, const QString& what)
{
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (query.exec())
        return true;
    qCWarning(lcLibrary).noquote() << "Library database: cannot" << what << "-" << query.lastError().text();
    return false;
}

Transaction::Transaction(const QString& what)
    : db(MusicLibrary::database()), what(what)
{
    open = db.transaction();
    if (!open)
        qCWarning(lcLibrary).noquote() << "Library database: cannot begin a transaction to" << what
                                       << "- going on without one -" << db.lastError().text();
}

Transaction::~Transaction()
{
    // Left without a commit: keep nothing half done.
    if (open)
        db.rollback();
}

bool Transaction::commit()
{
    if (!open)
        return true;
    open = false;
    if (db.commit())
        return true;
    qCWarning(lcLibrary).noquote() << "Library database: cannot commit the transaction to" << what
                                   << "- nothing of it is kept -" << db.lastError().text();
    db.rollback();
    return false;
}

QVariant text(const QString& value)
{
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}

QString timeText(const QDateTime& when)
{
    return when.toString(Qt::ISODate);
}

}  // namespace LibrarySql
