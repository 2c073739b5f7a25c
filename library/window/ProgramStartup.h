#pragma once

class QApplication;

// The start-up steps that the playout program and the library manager share.
// Both must give the application the same names, because the names fix the
// settings scope and the per-user folder that holds library.db.

// Names the "ffmpeg" multimedia back-end when QT_MEDIA_BACKEND is unset or
// empty; a non-empty value is left alone. Must run before the application
// object exists. (The other back-end cannot read MP3 on Debian, so the
// duration scanner of either program would fail on every MP3 without it.)
void ensureMediaBackend();

// Gives the application its names, version and icon.
void setApplicationIdentity(QApplication& app);

// Applies the built-in stylesheet; a missing one leaves the platform style.
void applyBuiltInStyleSheet(QApplication& app);

// Ends the process with this exit code once the program has shut down (its
// windows, settings, database and application object are gone), without
// the exit handlers of the libraries. Qt 6.4's PulseAudio client drops its
// server connection in such a handler without holding the lock of the thread
// that reads from the server: an event that arrives just then (the output
// falling idle as the last sound stops) aborts the process at exit.
[[noreturn]] void endProcess(int exitCode);

// Closes the library database connection of the process, so SQLite folds
// its write-ahead log back into library.db before the program ends. Runs
// after the last window is gone and before the application object.
void closeLibraryDatabase();
