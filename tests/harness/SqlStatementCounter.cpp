/*
 * Counts statements through a trace callback on the raw SQLite handle, taken out of the Qt driver;
 * the constructor installs it and the destructor removes it, so the connection must stay open as
 * long as the counter lives.
 */
#include "SqlStatementCounter.h"

#include <QSqlDriver>
#include <QVariant>

#include <sqlite3.h>

namespace {

sqlite3* sqliteHandle(const QSqlDatabase& database)
{
    if (!database.isOpen() || !database.driver())
        return nullptr;
    const QVariant handle = database.driver()->handle();
    // The cast below relies on this type name: the driver of another database hands out a handle
    // of another type.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

}  // namespace

SqlStatementCounter::SqlStatementCounter(const QSqlDatabase& database)
    : m_handle(sqliteHandle(database))
{
    if (m_handle)
        sqlite3_trace_v2(static_cast<sqlite3*>(m_handle), SQLITE_TRACE_STMT, &onTrace, this);
}

SqlStatementCounter::~SqlStatementCounter()
{
    if (m_handle)
        sqlite3_trace_v2(static_cast<sqlite3*>(m_handle), 0, nullptr, nullptr);
}

int SqlStatementCounter::onTrace(unsigned type, void* context, void*, void* sql)
{
    // Statements run by triggers are reported too, as text starting "--".
    const char* text = static_cast<const char*>(sql);
    if (type == SQLITE_TRACE_STMT && !(text && text[0] == '-' && text[1] == '-'))
        ++static_cast<SqlStatementCounter*>(context)->m_count;
    return 0;
}
