#pragma once

#include <QString>

class QTemporaryDir;

// Private folders for one test process. prepare() runs before the
// application object exists and points the per-user configuration, data,
// cache and runtime folders (and so the settings store and library.db) into
// a fresh temporary folder, so no test touches the user's settings or another
// test's database. The folder is removed when the process ends.
class TestEnvironment
{
public:
    static void prepare();

    // The private root folder ("<root>/config", "<root>/data", ...).
    static QString root();

    // A new empty folder under the root, for a test's own files.
    static QString makeFolder(const QString& name);

private:
    static QTemporaryDir* s_root;
};
