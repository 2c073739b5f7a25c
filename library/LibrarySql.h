#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

// Small helpers shared by the library's store, search, import and history
// code: statements on the library connection whose failures are logged.
namespace LibrarySql {

// A statement prepared on the library connection, forward-only so that long
// results are not cached row by row.
QSqlQuery prepare(const QString& sql);

// Binds the values in order and runs the prepared statement. A failure is
// logged under lcLibrary with `what` (for example "add /m/a.mp3 to Rock")
// and the driver's message, and reported as false.
bool run(QSqlQuery& query, const QVariantList& values, const QString& what);

// A transaction around a batch of statements on the library connection.
// Statements that fail inside it do not undo the others; a commit that fails
// undoes the whole batch, which commit() reports. When the transaction cannot
// begin, the statements run on their own and commit() has nothing to do.
class Transaction
{
public:
    explicit Transaction(const QString& what);
    ~Transaction();
    Q_DISABLE_COPY_MOVE(Transaction)

    // False when the batch could not be committed and nothing of it is kept.
    bool commit();

private:
    QSqlDatabase db;
    QString what;
    bool open = false;
};

// A text for binding: the driver binds a null QString as NULL, so a text
// that is merely empty is bound as '' and every empty text is stored alike.
QVariant text(const QString& value);

// Date-times as the library stores them: local time, ISO 8601 without
// fraction and without zone ("2024-05-01T14:03:59").
QString timeText(const QDateTime& when);

}  // namespace LibrarySql
