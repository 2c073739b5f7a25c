#pragma once

// Start-up of the playout program, kept apart from main() so the tests can
// run its steps; the steps it shares with the library manager (media
// back-end, identity, stylesheet) are in ProgramStartup.h.
#include "ProgramStartup.h"

class QWidget;

// What SIGTERM and SIGINT do: dismiss open dialogs, then close the main
// window exactly as its close button does (the layout is saved) and end the
// event loop.
void closeForTermination(QWidget& window);

// The whole program: returns the event loop's exit code.
int runPlayout(int argc, char** argv);
