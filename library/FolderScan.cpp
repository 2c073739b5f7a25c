#include "FolderScan.h"

#include "LibraryLog.h"
#include "Track.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// What makes two folder paths the same folder: device and inode where the
// system has them (this also sees through bind mounts), the canonical path
// elsewhere.
QString folderIdentity(const QString& path)
{
#ifdef Q_OS_UNIX
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0)
        return QStringLiteral("%1:%2").arg(quint64(info.st_dev)).arg(quint64(info.st_ino));
#endif
    return QFileInfo(path).canonicalFilePath();
}

class Walk
{
public:
    Walk(bool recursive, const FolderScan::Visitor& visit) : recursive(recursive), visit(visit) {}

    void enter(const QString& folder)
    {
        const QDir dir(folder);
        QStringList files;
        const QStringList names =
            dir.entryList(FolderScan::audioNameFilters(), QDir::Files, QDir::Name);
        for (const QString& fileName : names)
            files << dir.absoluteFilePath(fileName);
        if (!files.isEmpty())
            visit(files);

        if (!recursive)
            return;
        entered.append(folderIdentity(folder));
        const QStringList subfolders = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& subfolderName : subfolders) {
            const QString subfolder = dir.absoluteFilePath(subfolderName);
            if (entered.contains(folderIdentity(subfolder))) {
                qCInfo(lcLibrary).noquote() << "Folder walk: not entering" << subfolder
                                            << "- it leads back into a folder already being walked";
                continue;
            }
            enter(subfolder);
        }
        entered.removeLast();
    }

private:
    const bool recursive;
    const FolderScan::Visitor& visit;
    QStringList entered;  // identities of the folders on the current path
};

}  // namespace

void FolderScan::walk(const QString& folder, bool recursive, const Visitor& visit)
{
    Walk(recursive, visit).enter(folder);
}

QStringList FolderScan::audioNameFilters()
{
    QStringList filters;
    for (const QString& extension : audioExtensions)
        filters << QStringLiteral("*.") + extension;
    return filters;
}
