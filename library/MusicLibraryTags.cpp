// Reading a track's tags and length from its audio file with TagLib.

#include "MusicLibrary.h"

#include <QFile>
#include <QFileInfo>

#include <taglib/fileref.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/wavfile.h>

namespace {

QString text(const TagLib::String& value)
{
    return QString::fromStdString(value.to8Bit(true)).trimmed();
}

// The text of the first of the tags that holds the field.
template<typename Field>
QString firstText(const TagLib::Tag* tag, const TagLib::Tag* fallback, Field field)
{
    QString value = text((tag->*field)());
    if (value.isEmpty() && fallback)
        value = text((fallback->*field)());
    return value;
}

// A second tag that FileRef does not merge into the one it hands out: the
// RIFF INFO chunk of a WAV file (FileRef gives only its ID3v2 tag, yet most
// WAV writers use INFO).
const TagLib::Tag* secondTag(TagLib::File* file)
{
    auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file);
    if (wav && wav->hasInfoTag())
        return wav->InfoTag();
    return nullptr;
}

void takeTag(const TagLib::Tag* tag, const TagLib::Tag* fallback, Track& track)
{
    track.artist = firstText(tag, fallback, &TagLib::Tag::artist);
    track.title = firstText(tag, fallback, &TagLib::Tag::title);
    track.album = firstText(tag, fallback, &TagLib::Tag::album);
    track.genre = firstText(tag, fallback, &TagLib::Tag::genre);
    track.comment = firstText(tag, fallback, &TagLib::Tag::comment);
    unsigned int year = tag->year();
    if (year == 0 && fallback)
        year = fallback->year();
    track.year = int(year);
}

#ifdef Q_OS_WIN
using NativeName = std::wstring;
NativeName nativeName(const QString& path) { return path.toStdWString(); }
TagLib::FileName fileName(const NativeName& name) { return name.c_str(); }
#else
using NativeName = QByteArray;
NativeName nativeName(const QString& path) { return QFile::encodeName(path); }
TagLib::FileName fileName(const NativeName& name) { return name.constData(); }
#endif

// Raw AAC (ADTS) files are not a type TagLib 1.13 knows, but they carry
// their tags as ID3v2 or APE like MP3 files. Only the tags are read: TagLib
// cannot take their length from ADTS frames, so it stays 0 and the duration
// scanner fills it in.
void readAdtsTags(const TagLib::FileName name, Track& track)
{
    const TagLib::MPEG::File file(name, false);
    if (file.isValid() && file.tag() && !file.tag()->isEmpty())
        takeTag(file.tag(), nullptr, track);
}

// Without a title the file name gives it, and the artist when none is set.
void takeNameOf(const QString& path, Track& track)
{
    if (!track.title.isEmpty())
        return;
    const FileNameSplit split = splitFileName(path);
    track.title = split.title;
    if (track.artist.isEmpty())
        track.artist = split.artist;
}

}  // namespace

bool MusicLibrary::readTags(const QString& path, Track& track)
{
    track.filePath = path;

    // Only plain files are opened: a pipe or a device that carries an audio
    // name would block the reader.
    if (!QFileInfo(path).isFile()) {
        takeNameOf(path, track);
        return true;
    }

    const NativeName native = nativeName(path);
    const TagLib::FileRef file(fileName(native), true, TagLib::AudioProperties::Average);
    if (!file.isNull()) {
        if (file.tag())
            takeTag(file.tag(), secondTag(file.file()), track);
        if (file.audioProperties())
            track.durationMs = file.audioProperties()->lengthInMilliseconds();
    } else if (QFileInfo(path).suffix().compare(QLatin1String("aac"), Qt::CaseInsensitive) == 0) {
        readAdtsTags(fileName(native), track);
    }

    takeNameOf(path, track);
    return true;
}
