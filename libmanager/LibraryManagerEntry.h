#pragma once

class MusicLibraryDialog;

// Start-up of the library manager, the second program: the music library
// window alone on the library database that the playout program uses. The
// two meet only through that file (found through the same application and
// organisation names) and through drag and drop.

// Titles, flags and sizes the window as the program shows it.
void prepareLibraryManagerWindow(MusicLibraryDialog& window);

// The whole program: returns the event loop's exit code. Arguments other
// than the toolkit's own options are ignored.
int runLibraryManager(int argc, char** argv);
