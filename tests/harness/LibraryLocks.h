#pragma once

// The record locks SQLite holds on the library database and its shared
// index, as another process sees them. Such a lock goes as soon as the
// process closes any descriptor of the file, however it was opened; without
// them the library manager, running beside, takes itself for the only user
// of the database, resets its shared index and removes its journal under
// this process. A process never sees its own locks, so the question is asked
// from a child that only opens, asks and exits.
namespace LibraryLocks {

// The library connection opened again and read once, so that it holds its
// locks afresh: a test that reads the database file to compare it lets
// them go.
bool takeAfresh();

// Both the database and its shared index are locked for other processes.
bool heldForOthers();

}  // namespace LibraryLocks
