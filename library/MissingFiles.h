#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

// The file tracks of a library whose files are gone, found before anything
// is removed, with the folders that are gone as a whole: a folder that is
// not there, or that is there but empty, usually means a drive or network
// share that is not mounted, and the operator must see that before every
// track on it is taken out of the library.
//
// find() reads only the file system, so it may run on a worker thread.
struct MissingFiles
{
    // A folder whose tracks are all missing because the folder itself is.
    struct Folder
    {
        QString path;
        bool empty = false;  // there, but holding nothing at all
        int tracks = 0;      // missing tracks that lie in or below it
    };

    // One entry per missing track, in the order given (a path held by two
    // tracks is there twice).
    QStringList paths;
    // The folders that are gone, in the order they were first met.
    QList<Folder> folders;

    // Checks each path; ends early with what it has when `stop` becomes true.
    static MissingFiles find(const QStringList& paths, const std::atomic_bool* stop = nullptr);
};
