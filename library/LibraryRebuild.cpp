/*
 * Chooses the library to fill and adds audio files to it, from a folder tree or from the folders
 * its tracks already lie in. Both scans end in addNew, which drops the paths already held before
 * FolderImport adds the rest. A scan that yields no value counts as one that found nothing.
 */
#include "LibraryRebuild.h"

#include "FolderImport.h"

#include <QFileInfo>
#include <QSet>

QString LibraryRebuild::targetLibrary(const QString& preferred)
{
    // A name of blanks alone counts as no name.
    if (!preferred.trimmed().isEmpty())
        return preferred.trimmed();
    const QStringList names = MusicLibrary::libraryNames();
    if (!names.isEmpty())
        return names.first();
    const QString fallback = QStringLiteral("Default");
    MusicLibrary::createLibrary(fallback);
    return fallback;
}

LibraryRebuild::Outcome LibraryRebuild::scanFolder(const MusicLibrary& library, const QString& folder)
{
    FolderImport import(library);
    return addNew(library, import.scan(folder).value_or(QStringList()));
}

LibraryRebuild::Outcome LibraryRebuild::refresh(const MusicLibrary& library)
{
    // The folders that hold the library's files, letter case counting.
    QStringList folders;
    QSet<QString> seen;
    for (const QString& path : library.filePaths()) {
        if (path.isEmpty())
            continue;
        // /m/a/1.mp3 and /m/a/2.mp3 both give /m/a, which is listed once.
        const QString folder = QFileInfo(path).absolutePath();
        if (!seen.contains(folder)) {
            seen.insert(folder);
            folders << folder;
        }
    }
    FolderImport import(library);
    Outcome outcome = addNew(library, import.scan(folders, false).value_or(QStringList()));
    // Set here because addNew leaves it at 0.
    outcome.folders = int(folders.size());
    return outcome;
}

LibraryRebuild::Outcome LibraryRebuild::addNew(const MusicLibrary& library, const QStringList& found)
{
    const QStringList held = library.filePaths();
    const QSet<QString> known(held.begin(), held.end());
    QStringList fresh;
    for (const QString& path : found) {
        if (!known.contains(path))
            fresh << path;
    }
    Outcome outcome;
    // Counts held files too: 10 found with 7 held gives 10 processed and 3 in fresh.
    outcome.processed = int(found.size());
    FolderImport import(library);
    outcome.added = import.addInBatches(fresh);
    return outcome;
}
