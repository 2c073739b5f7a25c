#pragma once

class QApplication;
class QWidget;

// Start-up steps of the playout program, kept apart from main() so the tests
// can run them.

// Names the "ffmpeg" multimedia back-end when QT_MEDIA_BACKEND is unset or
// empty; a non-empty value is left alone. Must run before the application
// object exists.
void ensureMediaBackend();

// Gives the application its names, version and icon; the names fix the
// settings scope and the per-user data folder.
void setApplicationIdentity(QApplication& app);

// Applies the built-in stylesheet; a missing one leaves the platform style.
void applyBuiltInStyleSheet(QApplication& app);

// Closes the library database connection of the process, so SQLite folds
// its write-ahead log back into library.db before the program ends.
void closeLibraryDatabase();

// What SIGTERM and SIGINT do: dismiss open dialogs, then close the main
// window exactly as its close button does (the layout is saved) and end the
// event loop.
void closeForTermination(QWidget& window);

// The whole program: returns the event loop's exit code.
int runPlayout(int argc, char** argv);
