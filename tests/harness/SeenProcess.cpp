// SeenProcess: what /proc/<pid>/stat tells of a process.
#include "SeenProcess.h"

#include <QFile>
#include <QStringList>

// On any failure the result is a default one with pid 0, and `state` is left as it was.
SeenProcess SeenProcess::look(qint64 pid, QByteArray* state)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const qsizetype nameStart = text.indexOf('(');
    // The last parenthesis ends the name: in "7 (a) b) S 1" the name is "a) b", and the fields
    // start two characters further on, at "S".
    const qsizetype nameEnd = text.lastIndexOf(')');
    const QList<QByteArray> fields = text.mid(nameEnd + 2).split(' ');
    if (nameStart < 0 || nameEnd < nameStart || fields.size() < 20)
        return {};
    if (state)
        *state = fields.at(0);
    // Counted from the state, field 3: utime, stime, cutime and cstime are
    // fields 14 to 17.
    qint64 ticks = 0;
    // Field n stands at index n - 3, so this adds indexes 11 to 14; the start time, field 22, is
    // index 19, which is why 20 fields are required above.
    for (int field = 14 - 3; field <= 17 - 3; ++field)
        ticks += fields.at(field).toLongLong();
    return {pid, fields.at(19), text.mid(nameStart + 1, nameEnd - nameStart - 1), fields.at(1).toLongLong(), ticks};
}

bool SeenProcess::isRunning() const
{
    QByteArray state;
    const SeenProcess now = look(pid, &state);
    // The start time is compared because the id may by now belong to a later process, which must
    // not count as this one.
    return now.pid && now.started == started && state != "Z" && state != "X";
}

QList<SeenProcess> SeenProcess::running(const QList<SeenProcess>& processes)
{
    QList<SeenProcess> running;
    for (const SeenProcess& process : processes) {
        if (process.isRunning())
            running << process;
    }
    // Each process was looked at in turn, so one listed here may have ended since.
    return running;
}

QString SeenProcess::describe(const QList<SeenProcess>& processes)
{
    QStringList names;
    for (const SeenProcess& process : processes)
        names << QStringLiteral("%1 (%2)").arg(QString::fromUtf8(process.name)).arg(process.pid);
    return names.join(QStringLiteral(", "));
}
