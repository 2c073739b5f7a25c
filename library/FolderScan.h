#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The walk over a folder tree that both the library's folder add and the
// folder scan use. It lists each folder's audio files (plain files whose
// names end in one of audioExtensions, any letter case, hidden files left
// out) sorted by name with letter case significant, hands them to the
// visitor, then walks the subfolders in the same order, depth first.
//
// Links to folders are followed, but a folder that is already being walked
// further up the current path (a link back into an ancestor, a link to
// itself, or a bind mount looping the same way) is not entered again, so
// every walk ends.
//
// It reads only the file system and the constant extension list, so it may
// run on any thread.
class FolderScan
{
public:
    using Visitor = std::function<void(const QStringList& audioFiles)>;

    // Calls the visitor once for every folder walked that holds audio files,
    // with their absolute paths (forward slashes). A folder that does not
    // exist or cannot be read holds none.
    static void walk(const QString& folder, bool recursive, const Visitor& visit);

    // The name filters of the supported audio files: "*.mp3", "*.wav", ...
    static QStringList audioNameFilters();
};
