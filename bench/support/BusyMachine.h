#pragma once

#include <QList>

class QProcess;

// A machine with other work to do: busy processes at ordinary priority, one
// per core unless told otherwise, stopped by their own process ids when
// this goes.
class BusyMachine
{
public:
    explicit BusyMachine(int processes = -1);
    ~BusyMachine();
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

    int processes() const { return int(m_processes.size()); }

private:
    QList<QProcess*> m_processes;
};
