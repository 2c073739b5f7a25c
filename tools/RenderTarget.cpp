#include "RenderTarget.h"

#include "EventScheduler.h"
#include "MusicLibrary.h"
#include "NowPlayingFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sys/stat.h>

namespace {

bool hasRenderSuffix(const QString& path)
{
    return path.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive)
           || path.endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive);
}

// The path with its links and "." and ".." resolved as far as the file
// system allows, so two spellings of one file compare equal even when the
// file does not exist yet. A link to a file not made yet counts as that
// file: writing through it would make it.
QString resolved(const QString& path)
{
    QFileInfo info(path);
    for (int hops = 0; hops < 16 && info.isSymLink() && !info.exists(); ++hops)
        info = QFileInfo(info.symLinkTarget());
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : folder + QLatin1Char('/') + info.fileName();
}

// A hard link is the same file under another name.
bool sameInode(const QString& a, const QString& b)
{
    struct stat first{};
    struct stat second{};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0
           && ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev
           && first.st_ino == second.st_ino;
}

bool isProgramFile(const QString& path)
{
    const QString target = resolved(path);
    for (const QString& own : RenderTarget::programFiles()) {
        if (resolved(own) == target || sameInode(own, path))
            return true;
    }
    // The legacy library files that the library imports from.
    const QString legacy = resolved(MusicLibrary::databaseFolder() + QStringLiteral("/libraries"));
    return target.startsWith(legacy + QLatin1Char('/'));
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

QByteArray fileHead(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(12);
}

// An existing file that the format check does not know; an empty file
// holds nothing to lose.
bool holdsSomethingElse(const QString& path, bool (*holdsFormat)(const QString&))
{
    const QFileInfo existing(path);
    return existing.isFile() && existing.size() > 0 && !holdsFormat(path);
}

}  // namespace

QStringList RenderTarget::programFiles()
{
    const QString database = MusicLibrary::databaseFolder() + QStringLiteral("/library.db");
    QStringList files{database,
                      database + QStringLiteral("-wal"),
                      database + QStringLiteral("-shm"),
                      database + QStringLiteral("-journal"),
                      QSettings().fileName(),
                      EventScheduler::eventsFilePath()};
    const QString nowPlaying = NowPlayingFile::load().path.trimmed();
    if (!nowPlaying.isEmpty())
        files << nowPlaying;
    return files;
}

bool RenderTarget::holdsWavOrMp3(const QString& path)
{
    const QByteArray head = fileHead(path);
    const bool wav = head.size() == 12 && (head.startsWith("RIFF") || head.startsWith("RF64")) && head.mid(8, 4) == "WAVE";
    return wav || isMp3Head(head);
}

bool RenderTarget::holdsMp3(const QString& path)
{
    return isMp3Head(fileHead(path));
}

QString RenderTarget::problem(const QString& path)
{
    if (!hasRenderSuffix(path))
        return QStringLiteral("the file name must end in .wav or .mp3");
    if (isProgramFile(path))
        return QStringLiteral("it is one of the program's own files");
    if (holdsSomethingElse(path, holdsWavOrMp3))
        return QStringLiteral("the file there is not a WAV or MP3 file, so it is not replaced");
    return {};
}

QString RenderTarget::mp3Problem(const QString& path)
{
    if (!path.endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive))
        return QStringLiteral("the file name must end in .mp3");
    if (isProgramFile(path))
        return QStringLiteral("it is one of the program's own files");
    if (holdsSomethingElse(path, holdsMp3))
        return QStringLiteral("the file there is not an MP3 file");
    return {};
}
