#include "MissingFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace {

// The outermost folder on the way to a file that does not exist, below the
// deepest one that does; empty when the file's own folder exists.
QString outermostAbsentFolder(const QString& folder)
{
    QString absent;
    QString current = QDir::cleanPath(folder);
    while (!current.isEmpty() && !QFileInfo::exists(current)) {
        absent = current;
        const QString parent = QFileInfo(current).path();
        if (parent == current || parent == QLatin1String("."))
            break;
        current = parent;
    }
    return absent;
}

bool holdsNothing(const QString& folder)
{
    return QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

}  // namespace

MissingFiles MissingFiles::find(const QStringList& paths, const std::atomic_bool* stop)
{
    MissingFiles found;
    // Per folder of a missing file: the index of its gone folder in
    // `found.folders`, or -1 when the folder itself is fine.
    QHash<QString, qsizetype> goneFolderOf;
    QHash<QString, qsizetype> indexOfGone;

    for (const QString& path : paths) {
        if (stop && stop->load())
            break;
        if (path.isEmpty() || QFileInfo::exists(path))
            continue;
        found.paths << path;

        const QString folder = QFileInfo(path).path();
        auto known = goneFolderOf.constFind(folder);
        if (known == goneFolderOf.constEnd()) {
            Folder gone;
            gone.path = outermostAbsentFolder(folder);
            if (gone.path.isEmpty() && holdsNothing(folder)) {
                gone.path = QDir::cleanPath(folder);
                gone.empty = true;
            }
            qsizetype index = -1;
            if (!gone.path.isEmpty()) {
                index = indexOfGone.value(gone.path, -1);
                if (index < 0) {
                    index = found.folders.size();
                    indexOfGone.insert(gone.path, index);
                    found.folders << gone;
                }
            }
            known = goneFolderOf.insert(folder, index);
        }
        if (known.value() >= 0)
            ++found.folders[known.value()].tracks;
    }
    return found;
}
