/*
 * Turns parameter writes into the changed signal, at once inside this process and through rows of
 * track_params_changes between processes. announce() stores a row under this process's mark and
 * emits; checkOtherProcesses(), driven by a timer, reads the rows above m_lastSeen and emits for
 * those with another mark. Notes are written, read and pruned only over a library connection that
 * is already open.
 */
#include "TrackParamsNotifier.h"

#include "LibraryLog.h"
#include "LibrarySql.h"
#include "MusicLibrary.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

Q_GLOBAL_STATIC(TrackParamsNotifier, notifier)

namespace {

// The library connection when it exists and is open; never opens one.
QSqlDatabase openConnection()
{
    if (!QSqlDatabase::contains(MusicLibrary::connectionName))
        return {};
    QSqlDatabase db = QSqlDatabase::database(MusicLibrary::connectionName, false);
    return db.isOpen() ? db : QSqlDatabase();
}

// A single value of a statement, or -1 when it fails.
qint64 quietValue(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql) || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

// UTC text in one ISO form, so comparing two of them as strings in SQL orders them by time. An
// offset of -3600 gives the moment one hour ago.
QString utcNow(int offsetSeconds = 0)
{
    return QDateTime::currentDateTimeUtc().addSecs(offsetSeconds).toString(Qt::ISODate);
}

}  // namespace

TrackParamsNotifier* TrackParamsNotifier::instance()
{
    return notifier();
}

void TrackParamsNotifier::ensureTable()
{
    QSqlQuery query(MusicLibrary::database());
    // AUTOINCREMENT keeps seq rising even after pruning has deleted the highest rows. A reused
    // number could lie at or below m_lastSeen, and readers would skip that note.
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS track_params_changes("
                                   "seq INTEGER PRIMARY KEY AUTOINCREMENT, filepath TEXT NOT NULL, "
                                   "writer TEXT NOT NULL, changed_at TEXT NOT NULL)")))
        qCWarning(lcLibrary).noquote() << "Track parameters: cannot create the table of changes -"
                                       << query.lastError().text();
}

void TrackParamsNotifier::announce(const QString& path)
{
    // The mark is made once, by whichever of announce() and watchOtherProcesses() runs first, and
    // must then stay the same: it is how checkOtherProcesses() tells own notes from foreign ones.
    if (m_writer.isEmpty())
        m_writer = QString::number(QRandomGenerator::system()->generate64(), 16);
    QSqlDatabase db = openConnection();
    if (db.isValid()) {
        QSqlQuery note = LibrarySql::prepare(
            QStringLiteral("INSERT INTO track_params_changes(filepath, writer, changed_at) VALUES(?,?,?)"));
        // A missing note only delays the other program's refresh until it
        // next loads the file's parameters; the write itself stands.
        QString error;
        LibrarySql::execute(note, {path, m_writer, utcNow()}, &error);
        // The hundredth write since the last pruning starts the next one, which sets the count
        // back to 0.
        if (++m_writesSincePruning >= 100)
            dropOldNotes();
    }
    // Emitted with or without an open connection, so listeners in this process drop their copies
    // even when no note was stored.
    emit changed(path);
}

void TrackParamsNotifier::watchOtherProcesses()
{
    if (m_writer.isEmpty())
        m_writer = QString::number(QRandomGenerator::system()->generate64(), 16);
    if (!m_timer) {
        // The timer belongs to the application, so it ends with the event
        // loop rather than with this process-wide object.
        m_timer = new QTimer(QCoreApplication::instance());
        m_timer->setInterval(pollIntervalMs);
        connect(m_timer, &QTimer::timeout, this, &TrackParamsNotifier::checkOtherProcesses);
        // Clearing the pointer lets a later watchOtherProcesses() make a new timer instead of
        // touching a deleted one.
        connect(m_timer, &QObject::destroyed, this, [this] { m_timer = nullptr; });
    }
    m_timer->start();
    // With the name forgotten, the next look at an open library sets a new starting point and does
    // not announce older notes.
    m_databaseName.clear();
    checkOtherProcesses();
    dropOldNotes();
}

void TrackParamsNotifier::checkOtherProcesses()
{
    QSqlDatabase db = openConnection();
    if (!db.isValid())
        return;
    // Both seq and data_version have meaning only within one database, so a change of file starts
    // the count afresh.
    if (db.databaseName() != m_databaseName) {
        startFromNow(db.databaseName());
        return;
    }
    // data_version moves only when another connection has committed, so
    // most looks end here without reading the table.
    const qint64 version = quietValue(db, QStringLiteral("PRAGMA data_version"));
    if (version == m_dataVersion)
        return;
    m_dataVersion = version;

    QSqlQuery notes(db);
    notes.setForwardOnly(true);
    notes.prepare(QStringLiteral("SELECT seq, filepath, writer FROM track_params_changes WHERE seq > ? ORDER BY seq"));
    notes.addBindValue(m_lastSeen);
    if (!notes.exec())
        return;
    QStringList paths;
    while (notes.next()) {
        // Own notes move m_lastSeen too, so they are not read again. With m_lastSeen at 7, an own
        // note 8 and foreign notes 9 and 10 for one path leave it at 10 and give one signal, sent
        // after the loop.
        m_lastSeen = notes.value(0).toLongLong();
        const QString path = notes.value(1).toString();
        if (notes.value(2).toString() != m_writer && !paths.contains(path))
            paths << path;
    }
    for (const QString& path : paths)
        emit changed(path);
}

void TrackParamsNotifier::startFromNow(const QString& databaseName)
{
    QSqlDatabase db = openConnection();
    m_databaseName = databaseName;
    // An empty table gives 0 through IFNULL, and a failed query's -1 is raised to 0, so the first
    // note, seq 1, still counts as new.
    m_lastSeen = qMax<qint64>(0, quietValue(db, QStringLiteral("SELECT IFNULL(MAX(seq), 0) FROM track_params_changes")));
    m_dataVersion = quietValue(db, QStringLiteral("PRAGMA data_version"));
}

void TrackParamsNotifier::dropOldNotes()
{
    m_writesSincePruning = 0;
    QSqlDatabase db = openConnection();
    if (!db.isValid())
        return;
    QSqlQuery prune(db);
    prune.prepare(QStringLiteral("DELETE FROM track_params_changes WHERE changed_at < ?"));
    prune.addBindValue(utcNow(-keepSeconds));
    prune.exec();
}
