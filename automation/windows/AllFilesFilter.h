#pragma once

#include <QString>

// The "All files" entry of a file chooser's filter: "*" matches every name
// on Linux, where "*.*" would hide files without a suffix; Windows keeps
// its customary "*.*".
inline QString allFilesFilter()
{
#ifdef Q_OS_WIN
    return QStringLiteral("All files (*.*)");
#else
    return QStringLiteral("All files (*)");
#endif
}
