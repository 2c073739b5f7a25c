#include "RenderTarget.h"

#include "EventScheduler.h"
#include "MusicLibrary.h"
#include "NowPlayingFile.h"
#include "NulInPath.h"
#include "ProtectedFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString notRenderableName = QStringLiteral("the file name must end in .wav or .mp3");
const QString notMp3Name = QStringLiteral("the file name must end in .mp3");
const QString ownFile = QStringLiteral("it is one of the program's own files");

bool hasSuffix(const QString& name, RenderTarget::Kind kind)
{
    const bool mp3 = name.endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive);
    return kind == RenderTarget::Kind::Mp3 ? mp3 : mp3 || name.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive);
}

// The path with its links and "." and ".." resolved as far as the file
// system allows, for a path whose folder is not there (yet): a writer that
// makes folders (the stream archive) may still make it.
QString resolvedText(const QString& path)
{
    QFileInfo info(path);
    for (int hops = 0; hops < FolderEntry::maxLinks && info.isSymLink() && !info.exists(); ++hops)
        info = QFileInfo(info.symLinkTarget());
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : folder + QLatin1Char('/') + info.fileName();
}

// The legacy library files that the library imports from.
QString legacyFolder()
{
    return MusicLibrary::databaseFolder() + QStringLiteral("/libraries");
}

bool isProgramFileByName(const QString& path)
{
    const QString target = resolvedText(path);
    for (const QString& own : RenderTarget::programFiles()) {
        if (resolvedText(own) == target)
            return true;
    }
    return target.startsWith(resolvedText(legacyFolder()) + QLatin1Char('/'));
}

bool isProgramFile(const FolderEntry& target)
{
    for (const QString& own : RenderTarget::programFiles()) {
        if (target.reachesSameFile(FolderEntry::resolve(own)))
            return true;
    }
    if (target.exists() && ProtectedFiles::contains(target.status().st_dev, target.status().st_ino))
        return true;
    struct stat legacy{};
    return ::stat(QFile::encodeName(legacyFolder()).constData(), &legacy) == 0 && S_ISDIR(legacy.st_mode)
           && target.liesWithin(legacy);
}

bool isMpegFrameHeader(const QByteArray& head)
{
    if (head.size() < 4)
        return false;
    const auto byte = [&](int i) { return uchar(head.at(i)); };
    const bool sync = byte(0) == 0xFF && (byte(1) & 0xE0) == 0xE0;
    const int version = (byte(1) >> 3) & 0x3;
    const int layer = (byte(1) >> 1) & 0x3;
    const int bitrate = (byte(2) >> 4) & 0xF;
    const int rate = (byte(2) >> 2) & 0x3;
    return sync && version != 1 && layer != 0 && bitrate != 0xF && rate != 0x3;
}

bool isMp3Head(const QByteArray& head)
{
    return head.startsWith("ID3") || isMpegFrameHeader(head);
}

bool isWavHead(const QByteArray& head)
{
    return head.size() == 12 && (head.startsWith("RIFF") || head.startsWith("RF64")) && head.mid(8, 4) == "WAVE";
}

// The first bytes of the file that was held when the entry was resolved;
// empty when it could not be read. Only asked once the file is known to be
// none of the program's own.
QByteArray headOf(const FolderEntry& target)
{
    const int file = target.openFileForReading();
    if (file < 0)
        return {};
    QByteArray head(12, Qt::Uninitialized);
    const ssize_t got = ::pread(file, head.data(), size_t(head.size()), 0);
    ::close(file);
    head.truncate(got > 0 ? qsizetype(got) : 0);
    return head;
}

// Something stands there that is not a render's kind of file: anything but
// a regular file or a folder (a folder cannot be written, which the writer
// says), or a file that holds something else. An empty file holds nothing
// to lose.
bool holdsSomethingElse(const FolderEntry& target, RenderTarget::Kind kind)
{
    if (!target.exists() || target.isFolder())
        return false;
    if (!target.isRegularFile())
        return true;
    if (target.status().st_size == 0)
        return false;
    const QByteArray head = headOf(target);
    return kind == RenderTarget::Kind::Mp3 ? !isMp3Head(head) : !(isWavHead(head) || isMp3Head(head));
}

QString notReplaced(RenderTarget::Kind kind)
{
    return kind == RenderTarget::Kind::Mp3 ? QStringLiteral("the file there is not an MP3 file")
                                           : QStringLiteral("the file there is not a WAV or MP3 file, so it is not replaced");
}

// A link to a file not made yet would make a file of the name it leads to.
QString newNameThroughLink(RenderTarget::Kind kind)
{
    return kind == RenderTarget::Kind::Mp3
               ? QStringLiteral("it is a link to a new file whose name does not end in .mp3")
               : QStringLiteral("it is a link to a new file whose name does not end in .wav or .mp3");
}

}  // namespace

RenderTarget RenderTarget::check(const QString& path, Kind kind)
{
    RenderTarget target;
    target.m_path = path;
    // Judged before the name: the name is read as text up to its end, the
    // file system would read it only up to the NUL.
    if (NulInPath::holds(path)) {
        target.m_problem = QString::fromLatin1(NulInPath::problem);
        return target;
    }
    if (!hasSuffix(path, kind)) {
        target.m_problem = kind == Kind::Mp3 ? notMp3Name : notRenderableName;
        return target;
    }
    target.m_entry = FolderEntry::resolve(path);
    const FolderEntry& entry = target.m_entry;
    if (!entry.isValid()) {
        // Its folder is not there: a render cannot write (and says so), but
        // a writer that makes its folder first must not make one of ours.
        if (isProgramFileByName(path))
            target.m_problem = ownFile;
        return target;
    }
    if (isProgramFile(entry))
        target.m_problem = ownFile;
    else if (!entry.exists() && !hasSuffix(entry.fileName(), kind))
        target.m_problem = newNameThroughLink(kind);
    else if (holdsSomethingElse(entry, kind))
        target.m_problem = notReplaced(kind);
    return target;
}

QStringList RenderTarget::programFiles()
{
    QStringList files = MusicLibrary::databaseFiles();
    files << QSettings().fileName() << EventScheduler::eventsFilePath();
    const QString nowPlaying = NowPlayingFile::load().path.trimmed();
    if (!nowPlaying.isEmpty())
        files << nowPlaying;
    return files;
}

QString RenderTarget::problem(const QString& path)
{
    return check(path, Kind::Audio).problem();
}

QString RenderTarget::mp3Problem(const QString& path)
{
    return check(path, Kind::Mp3).problem();
}
