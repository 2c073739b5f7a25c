/*
 * Keeps the processor loaded with shell loops that never end by themselves, from construction
 * until destruction.
 */
#include "BusyMachine.h"

#include <QProcess>
#include <QThread>

BusyMachine::BusyMachine(int processes)
{
    const int count = processes < 0 ? QThread::idealThreadCount() : processes;
    for (int i = 0; i < count; ++i) {
        auto* process = new QProcess;
        process->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
        // Only loops that did start are kept, so processes() can be lower than the number asked
        // for.
        if (process->waitForStarted(5000))
            m_processes << process;
        else
            delete process;
    }
}

BusyMachine::~BusyMachine()
{
    for (QProcess* process : m_processes) {
        process->kill();
        process->waitForFinished(5000);
        delete process;
    }
}
