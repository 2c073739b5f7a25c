#pragma once

#include <QString>

// How a probe (a helper program that a test starts in an environment the
// test process cannot switch to: a Secret Service of its own, no sound
// server) talks to the test: "name=value" lines on its standard output, and
// a line on its standard input when the test lets it go on.
namespace ProbeLines {

// Writes "name=value" and a line end, at once.
void report(const QString& name, const QString& value);

// Runs the event loop until a line arrives on standard input (or it closes).
void waitForInputLine();

// Says "unknown command" and gives the exit code for it.
int unknownCommand();

}  // namespace ProbeLines
