#include "NowPlayingFile.h"

#include "NulInPath.h"
#include "OutgoingTitle.h"
#include "ServicesLog.h"
#include "Track.h"
#include "UrlMask.h"

#include <QDateTime>
#include <algorithm>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

namespace {

struct ArtistAndTitle
{
    QString artist;
    QString title;
};

// The artist and title that stand for the track: its own, or the ones an
// override text gives.
ArtistAndTitle artistAndTitle(const Track& track, const QString& overrideText)
{
    const QString text = overrideText.trimmed();
    if (text.isEmpty())
        return {track.artist, track.title};
    const qsizetype separator = text.indexOf(QLatin1String(" - "));
    if (separator > 0)
        return {text.left(separator).trimmed(), text.mid(separator + 3).trimmed()};
    return {QString(), text};
}

QString fileNamePart(const QString& path)
{
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

// A track's field goes into the line as every title goes out
// (OutgoingTitle): its tabs, line ends and other control characters (stream
// titles carry them now and then) as blanks, and a tag of any size cut to a
// sensible length. The format is the operator's own text and keeps whatever
// it holds (a tab between artist and title, for an encoder that splits at
// it).
QString withControlsAsBlanks(const QString& text)
{
    return OutgoingTitle::fitted(text);
}

QString withoutEdgeHyphens(QString text)
{
    text = text.trimmed();
    while (text.startsWith(QLatin1String("- ")))
        text = text.mid(2).trimmed();
    while (text.endsWith(QLatin1String(" -")))
        text = text.chopped(2).trimmed();
    return text;
}

// Two blanks become one in one left-to-right pass: three become two.
QString withBlankPairsHalved(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        result += text.at(i);
        if (text.at(i) == QLatin1Char(' ') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char(' '))
            ++i;
    }
    return result;
}

// Cuts to at most maxLength code units without splitting a surrogate pair
// (which would leave half a character), then pads with blanks when asked.
QString fittedToLength(QString text, int maxLength, bool pad)
{
    if (maxLength <= 0)
        return text;
    if (text.size() > maxLength) {
        qsizetype keep = maxLength;
        if (text.at(keep - 1).isHighSurrogate())
            --keep;
        text.truncate(keep);
    }
    if (pad && text.size() < maxLength)
        text += QString(maxLength - text.size(), QLatin1Char(' '));
    return text;
}

}  // namespace

NowPlayingFile NowPlayingFile::load()
{
    QSettings settings;
    NowPlayingFile file;
    file.enabled = settings.value("nowplaying/enabled", file.enabled).toBool();
    file.path = settings.value("nowplaying/path", file.path).toString();
    file.format = settings.value("nowplaying/format", file.format).toString();
    file.maxLength = settings.value("nowplaying/maxLength", file.maxLength).toInt();
    file.padForRds = settings.value("nowplaying/padForRds", file.padForRds).toBool();
    file.whenStopped = settings.value("nowplaying/whenStopped", file.whenStopped).toString();
    return file;
}

void NowPlayingFile::save() const
{
    QSettings settings;
    settings.setValue("nowplaying/enabled", enabled);
    settings.setValue("nowplaying/path", path);
    settings.setValue("nowplaying/format", format);
    settings.setValue("nowplaying/maxLength", maxLength);
    settings.setValue("nowplaying/padForRds", padForRds);
    settings.setValue("nowplaying/whenStopped", whenStopped);
}

QString NowPlayingFile::formatLine(const Track& track, const QString& overrideText) const
{
    const ArtistAndTitle shown = artistAndTitle(track, overrideText);
    const QDateTime now = QDateTime::currentDateTime();

    // One token after the other: a value holding a later token is expanded
    // by that later step.
    QString line = format;
    line.replace(QLatin1String("%artist%"), withControlsAsBlanks(shown.artist));
    line.replace(QLatin1String("%title%"), withControlsAsBlanks(shown.title));
    line.replace(QLatin1String("%album%"), withControlsAsBlanks(track.album));
    line.replace(QLatin1String("%genre%"), withControlsAsBlanks(track.genre));
    line.replace(QLatin1String("%year%"), track.year > 0 ? QString::number(track.year) : QString());
    line.replace(QLatin1String("%comment%"), withControlsAsBlanks(track.comment));
    line.replace(QLatin1String("%filename%"), withControlsAsBlanks(fileNamePart(track.filePath)));
    line.replace(QLatin1String("%duration%"), Track::formatDuration(track.durationMs));
    line.replace(QLatin1String("%time%"), now.toString(QStringLiteral("HH:mm")));
    line.replace(QLatin1String("%date%"), now.toString(QStringLiteral("yyyy-MM-dd")));

    // A stream's address, in its title or its file name, keeps its password.
    if (track.isStream)
        line = UrlMask::maskedIn(line, track.filePath);
    line = withoutEdgeHyphens(line);
    return fittedToLength(withBlankPairsHalved(line), maxLength, padForRds);
}

bool NowPlayingFile::writeText(const QString& text) const
{
    if (!enabled || path.trimmed().isEmpty())
        return false;
    if (NulInPath::holds(path)) {
        qCWarning(lcServices).noquote() << "Now-playing file not written:" << NulInPath::refusal(path);
        return false;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The new line goes to a temporary file beside the target, which
    // replaces it on commit.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    file.write(text.toUtf8());
    return file.commit();
}

bool NowPlayingFile::writeTrack(const Track& track, const QString& overrideText) const
{
    return writeText(formatLine(track, overrideText));
}
