#pragma once

#include "MusicLibrary.h"

#include <QString>

// What the make-library command does to one named library: scan a folder
// tree into it, or scan again the folders its file tracks lie in (only
// those folders, not their subfolders). A file the library already holds is
// not added a second time. The walk and the tag reading run on worker
// threads (FolderImport), so the caller's event loop goes on meanwhile.
class LibraryRebuild
{
public:
    struct Outcome
    {
        int folders = 0;    // folders scanned again by a refresh
        int processed = 0;  // audio files found
        int added = 0;      // tracks new to the library
    };

    // The library the command fills: the preferred one when it is named,
    // else the first library in name order, else "Default" (made).
    static QString targetLibrary(const QString& preferred);

    static Outcome scanFolder(const MusicLibrary& library, const QString& folder);
    static Outcome refresh(const MusicLibrary& library);

private:
    static Outcome addNew(const MusicLibrary& library, const QStringList& found);
};
