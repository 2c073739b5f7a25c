#pragma once

#include <QString>

class QTemporaryDir;

// Private folders for one test process. prepare() runs before the
// application object exists and points the per-user configuration, data,
// cache and runtime folders (and so the settings store and library.db) into
// a fresh temporary folder, so no test touches the user's settings or another
// test's database. The folder is removed when the process ends.
//
// prepare() also starts the process's reaper (TestReaper), which ends every
// process this one starts once this one has ended, however it ended, and
// ends this one with the process that started it (its runner, such as
// CTest); a write to output nobody reads any more fails instead of ending
// it.
//
// startServices() then starts the services the test program declared
// (TestServices), each its own; finish() ends them and removes the folder.
class TestEnvironment
{
public:
    static void prepare();
    // Needs the application object; false (with the reason printed) when a
    // service cannot be started.
    static bool startServices(const char* names);
    static void finish();

    // The private root folder ("<root>/config", "<root>/data", ...).
    static QString root();

    // A new empty folder under the root, for a test's own files.
    static QString makeFolder(const QString& name);
    // The same, named `prefix` and the current data row's tag, its commas
    // and blanks as dashes.
    static QString makeRowFolder(const QString& prefix);

private:
    static QTemporaryDir* s_root;
};
