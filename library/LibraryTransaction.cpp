/*
 * Begins a transaction on construction and ends it through commit() or, failing that, the
 * destructor's rollback. The open flag tells both whether one is still pending.
 */
#include "LibraryTransaction.h"

#include "LibraryLog.h"
#include "MusicLibrary.h"

#include <QSqlError>

LibraryTransaction::LibraryTransaction(const QString& what)
    : db(MusicLibrary::database()), what(what)
{
    open = db.transaction();
    if (!open)
        qCWarning(lcLibrary).noquote() << "Library database: cannot begin a transaction to" << what
                                       << "- going on without one -" << db.lastError().text();
}

LibraryTransaction::~LibraryTransaction()
{
    // Left without a commit: keep nothing half done.
    if (open)
        db.rollback();
}

bool LibraryTransaction::commit()
{
    if (!open)
        return true;
    // Cleared before the attempt, so the destructor does not roll back again, whether the commit
    // succeeds or fails.
    open = false;
    if (db.commit())
        return true;
    qCWarning(lcLibrary).noquote() << "Library database: cannot commit the transaction to" << what
                                   << "- nothing of it is kept -" << db.lastError().text();
    db.rollback();
    return false;
}
