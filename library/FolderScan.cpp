#include "FolderScan.h"

#include "LibraryLog.h"
#include "NulInPath.h"
#include "Track.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQueue>
#include <QSet>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// What makes two folder paths the same folder: device and inode where the
// system has them (this also sees through links and bind mounts), the
// canonical path elsewhere.
QString folderIdentity(const QString& path)
{
#ifdef Q_OS_UNIX
    struct stat info {};
    if (!NulInPath::holds(path) && ::stat(QFile::encodeName(path).constData(), &info) == 0)
        return QStringLiteral("%1:%2").arg(quint64(info.st_dev)).arg(quint64(info.st_ino));
#endif
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(path).absoluteFilePath() : canonical;
}

class Walk
{
public:
    Walk(bool recursive, const FolderScan::Visitor& visit, const std::atomic_bool* stop)
        : recursive(recursive), visit(visit), stop(stop)
    {
    }

    void run(const QString& folder)
    {
        enter(folder);
        // Links found on the way, in the order they were met; each may lead
        // to further links, which join the end of the queue.
        while (!links.isEmpty() && !stopped())
            enter(links.dequeue());
    }

private:
    bool stopped() const { return stop && stop->load(); }

    void enter(const QString& folder)
    {
        if (stopped())
            return;
        const QString identity = folderIdentity(folder);
        if (walked.contains(identity)) {
            qCInfo(lcLibrary).noquote() << "Folder walk: not entering" << folder
                                        << "- that folder has been walked already";
            return;
        }
        walked.insert(identity);

        const QDir dir(folder);
        QStringList files;
        const QStringList names = dir.entryList(FolderScan::audioNameFilters(), QDir::Files, QDir::Name);
        for (const QString& fileName : names)
            files << dir.absoluteFilePath(fileName);
        if (!files.isEmpty())
            visit(files);

        if (!recursive)
            return;
        const QStringList subfolders = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& subfolderName : subfolders) {
            const QString subfolder = dir.absoluteFilePath(subfolderName);
            if (QFileInfo(subfolder).isSymLink())
                links.enqueue(subfolder);
            else
                enter(subfolder);
        }
    }

    const bool recursive;
    const FolderScan::Visitor& visit;
    const std::atomic_bool* stop;
    QSet<QString> walked;    // identities of the folders entered so far
    QQueue<QString> links;   // links to folders, walked after the real folders
};

}  // namespace

void FolderScan::walk(const QString& folder, bool recursive, const Visitor& visit, const std::atomic_bool* stop)
{
    Walk(recursive, visit, stop).run(folder);
}

QStringList FolderScan::audioNameFilters()
{
    QStringList filters;
    for (const QString& extension : audioExtensions)
        filters << QStringLiteral("*.") + extension;
    return filters;
}
