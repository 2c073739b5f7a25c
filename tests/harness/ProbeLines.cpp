/*
 * Flushes each output line so that a waiting reader gets it at once, and polls standard input
 * between rounds of Qt events.
 */
#include "ProbeLines.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QThread>

#include <poll.h>

namespace {

QTextStream& standardOutput()
{
    static QTextStream out(stdout);
    return out;
}

}  // namespace

void ProbeLines::report(const QString& name, const QString& value)
{
    standardOutput() << name << '=' << value << Qt::endl;
}

void ProbeLines::waitForInputLine()
{
    pollfd watch{0, POLLIN, 0};
    // A zero timeout keeps the event loop turning. The line is not read, so a later call returns
    // at once.
    while (::poll(&watch, 1, 0) == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
}

int ProbeLines::run(const QStringList& arguments, const Commands& commands)
{
    // Without a command, value(1) gives an empty string instead of failing.
    const auto command = commands.constFind(arguments.value(1));
    if (command == commands.constEnd()) {
        standardOutput() << "unknown command" << Qt::endl;
        return 2;
    }
    return (*command)(arguments.mid(2));
}
