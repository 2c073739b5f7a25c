#pragma once

#include <QSqlDatabase>

// Counts the SQL statements that run on one SQLite connection, through
// SQLite's own trace hook, so a test or benchmark can prove that some
// code does (or does not) touch the database. One counter per connection at
// a time; the hook is removed when the counter goes.
class SqlStatementCounter
{
public:
    explicit SqlStatementCounter(const QSqlDatabase& database);
    ~SqlStatementCounter();

    SqlStatementCounter(const SqlStatementCounter&) = delete;
    SqlStatementCounter& operator=(const SqlStatementCounter&) = delete;

    // Statements started since construction or the last reset; false from
    // isValid() when the connection is not an open SQLite connection.
    int count() const { return m_count; }
    void reset() { m_count = 0; }
    bool isValid() const { return m_handle != nullptr; }

private:
    static int onTrace(unsigned type, void* context, void* statement, void* sql);

    void* m_handle = nullptr;
    int m_count = 0;
};
