#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// The walk over a folder tree that both the library's folder add and the
// folder scan use. It lists each folder's audio files (plain files whose
// names end in one of audioExtensions, any letter case, hidden files left
// out) sorted by name with letter case significant, hands them to the
// visitor, then walks the subfolders in the same order, depth first.
//
// Every folder is walked once: a folder reached a second time (a link back
// into an ancestor, a link to itself or to a folder walked already, a bind
// mount) is not entered again, so every walk ends and no file is listed
// twice. Links to folders are walked after the real folders of the tree, so
// a folder inside the tree keeps the spelling of its real path.
//
// It reads only the file system and the constant extension list, so it may
// run on any thread.
class FolderScan
{
public:
    using Visitor = std::function<void(const QStringList& audioFiles)>;

    // Calls the visitor once for every folder walked that holds audio files,
    // with their absolute paths (forward slashes). A folder that does not
    // exist or cannot be read holds none. When `stop` becomes true the walk
    // ends before the next folder.
    static void walk(const QString& folder, bool recursive, const Visitor& visit,
                     const std::atomic_bool* stop = nullptr);

    // The name filters of the supported audio files: "*.mp3", "*.wav", ...
    static QStringList audioNameFilters();
};
