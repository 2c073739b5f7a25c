#pragma once

#include <QSqlDatabase>
#include <QString>

// A transaction around a batch of statements on the library connection,
// rolled back when it goes without a commit. Statements that fail inside it
// do not undo the others; a commit that fails undoes the whole batch, which
// commit() reports. When the transaction cannot begin, the statements run on
// their own and commit() has nothing to do.
class LibraryTransaction
{
public:
    explicit LibraryTransaction(const QString& what);
    ~LibraryTransaction();
    Q_DISABLE_COPY_MOVE(LibraryTransaction)

    // False when the batch could not be committed and nothing of it is kept.
    bool commit();

private:
    QSqlDatabase db;
    QString what;
    bool open = false;
};
