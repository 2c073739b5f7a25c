#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A process as seen at one moment in /proc: its id and start time, which
// together never name another process however soon the id is reused, its
// name, its parent's id and the processor time it had used. For tests that
// look after the processes a test or a script started.
struct SeenProcess
{
    qint64 pid = 0;
    QByteArray started;
    QByteArray name;
    qint64 parent = 0;
    // User and system time of the process and of the children it has
    // waited for, in clock ticks.
    qint64 processorTicks = 0;

    // The process as /proc/<pid>/stat shows it now, with its state (R, S,
    // Z, ...) in `state`; pid 0 when it is gone.
    static SeenProcess look(qint64 pid, QByteArray* state = nullptr);

    // Still there and not ended: a zombie only waits for its parent to
    // collect it.
    bool isRunning() const;
    // Those of `processes` that still run.
    static QList<SeenProcess> running(const QList<SeenProcess>& processes);

    // "name (pid), ..." of each, for a test's message.
    static QString describe(const QList<SeenProcess>& processes);
};
