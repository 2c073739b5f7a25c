#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

// How a probe (a helper program that a test starts in an environment the
// test process cannot switch to: a Secret Service of its own, no sound
// server) talks to the test: "name=value" lines on its standard output, and
// a line on its standard input when the test lets it go on.
namespace ProbeLines {

// Writes "name=value" and a line end, at once.
void report(const QString& name, const QString& value);

// Runs the event loop until a line arrives on standard input (or it closes).
void waitForInputLine();

// A probe's commands by their names; each gets the arguments after its
// name and gives the probe's exit code.
using Commands = QHash<QString, std::function<int(const QStringList&)>>;

// Runs the command named by the first argument after the program's own
// name (`arguments` as QCoreApplication::arguments() gives them); an
// unknown one says "unknown command" and gives 2.
int run(const QStringList& arguments, const Commands& commands);

}  // namespace ProbeLines
