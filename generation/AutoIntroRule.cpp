/*
 * Converts one rule to and from JSON, tests a track and a moment against it, and expands its
 * sources into the list of files a jingle is picked from. Reading goes through typed helpers that
 * take the default rule's own value as fallback, so a damaged key costs only itself. The file list
 * is built anew for each pick, and what could not be read is added to the caller's `problems`
 * list.
 */
#include "AutoIntroRule.h"

#include "M3uReader.h"
#include "NulInPath.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <cmath>
#include <limits>

namespace {

QJsonArray stringArray(const QStringList& list)
{
    QJsonArray array;
    for (const QString& text : list)
        array.append(text);
    return array;
}

QString readString(const QJsonObject& object, const QString& key, const QString& fallback = {})
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

bool readBool(const QJsonObject& object, const QString& key, bool fallback)
{
    const QJsonValue value = object.value(key);
    return value.isBool() ? value.toBool() : fallback;
}

// Only a whole number inside the 32-bit range counts.
int readInt(const QJsonObject& object, const QString& key, int fallback)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // The range is tested on the double, because converting one that does not fit into an int is
    // undefined. Both 2.5 and 3000000000 give the fallback.
    if (number != std::floor(number) || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return fallback;
    return int(number);
}

// Every element as a string; one that is not a string gives an empty entry.
QStringList readList(const QJsonObject& object, const QString& key)
{
    QStringList list;
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return list;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& element : array)
        list << element.toString();
    return list;
}

bool readNumber(const QString& text, double& number)
{
    bool ok = false;
    number = text.trimmed().toDouble(&ok);
    return ok;
}

// "low-high" (a "-" at the second character or later splits) or one number.
bool numberMatches(double x, const QString& value)
{
    // The search starts at the second character so that a leading minus stays a sign: "-5" is one
    // number, while "-5-10" splits into -5 and 10.
    const qsizetype dash = value.size() >= 2 ? value.indexOf(QLatin1Char('-'), 1) : -1;
    double low = 0.0;
    double high = 0.0;
    // When either half is no number, the whole text is tried as one below: "1e-3" splits into "1e"
    // and "3", fails here and is then read as 0.001. A reversed range such as "1999-1990" does
    // parse and matches nothing.
    if (dash >= 1 && readNumber(value.left(dash), low) && readNumber(value.mid(dash + 1), high))
        return low <= x && x <= high;
    double number = 0.0;
    if (!readNumber(value, number))
        return false;
    // qFuzzyCompare works relative to the size of its arguments and fails when one of them is 0.
    // Adding 1 to both sides lets 0 match 0.
    return qFuzzyCompare(x + 1.0, number + 1.0);
}

// Gives a pointer into `track`, valid only while that track lives, or nullptr for a name that is
// no text field. The name must already be in lower case.
const QString* textField(const Track& track, const QString& field)
{
    if (field == QLatin1String("artist"))
        return &track.artist;
    if (field == QLatin1String("title"))
        return &track.title;
    if (field == QLatin1String("album"))
        return &track.album;
    if (field == QLatin1String("genre"))
        return &track.genre;
    if (field == QLatin1String("comment"))
        return &track.comment;
    return nullptr;
}

QStringList audioFilesOfFolder(const QString& folder)
{
    QStringList files;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (isSupportedAudioFile(entry.fileName()))
            files << entry.absoluteFilePath();
    }
    return files;
}

// Judged by the suffix alone, so the path need not exist.
bool isPlaylistFile(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix();
    return suffix.compare(QLatin1String("m3u"), Qt::CaseInsensitive) == 0
        || suffix.compare(QLatin1String("m3u8"), Qt::CaseInsensitive) == 0;
}

QStringList playlistEntries(const QString& path, QStringList* problems)
{
    const M3uReader::Result read = M3uReader::read(path);
    // A refusal and left-out entries only add lines to `problems`; whatever entries the reader did
    // return are passed on in either case.
    if (!read.refused.isEmpty() && problems)
        *problems << QStringLiteral("Auto Intro: playlist not read (%1): %2").arg(read.refused, path);
    for (const QString& leftOut : read.leftOut) {
        if (problems)
            *problems << QStringLiteral("Auto Intro: left out of playlist %1: %2").arg(path, NulInPath::refusal(leftOut));
    }
    return read.entries;
}

}  // namespace

QJsonObject AutoIntroRule::toJson() const
{
    QJsonObject object{
        {"name", name},
        {"enabled", enabled},
        {"sources", stringArray(sources)},
        {"probability", probability},
        {"condField", condField},
        {"condValue", condValue},
        {"skipAfterTypes", stringArray(skipAfterTypes)},
        {"skipFileTypes", stringArray(skipFileTypes)},
        {"mustTags", stringArray(mustTags)},
        {"tagsMatchAll", tagsMatchAll},
        {"position", position},
        {"posValue", posValue},
        {"positionSecs", positionSecs},
        {"cooldownSecs", cooldownSecs},
    };
    if (lastUsed.isValid())
        object.insert("lastUsed", lastUsed.toString(Qt::ISODate));
    return object;
}

AutoIntroRule AutoIntroRule::fromJson(const QJsonObject& object)
{
    // Starts as a new rule, whose field values then serve as the fallbacks below.
    AutoIntroRule rule;
    rule.name = readString(object, "name");
    rule.enabled = readBool(object, "enabled", rule.enabled);
    rule.sources = readList(object, "sources");
    rule.probability = readInt(object, "probability", rule.probability);
    rule.condField = readString(object, "condField");
    rule.condValue = readString(object, "condValue");
    rule.skipAfterTypes = readList(object, "skipAfterTypes");
    rule.skipFileTypes = readList(object, "skipFileTypes");
    rule.mustTags = readList(object, "mustTags");
    rule.tagsMatchAll = readBool(object, "tagsMatchAll", rule.tagsMatchAll);
    rule.position = readInt(object, "position", rule.position);
    rule.posValue = readInt(object, "posValue", rule.posValue);
    const QJsonValue seconds = object.value("positionSecs");
    if (seconds.isDouble())
        rule.positionSecs = seconds.toDouble();
    rule.cooldownSecs = readInt(object, "cooldownSecs", rule.cooldownSecs);
    // Text that is no ISO date gives an invalid time, which cooldownElapsed() treats like a rule
    // that was never used.
    if (object.contains("lastUsed"))
        rule.lastUsed = QDateTime::fromString(object.value("lastUsed").toString(), Qt::ISODate);
    return rule;
}

bool AutoIntroRule::conditionMatches(const Track& track) const
{
    if (condField.isEmpty())
        return true;
    // A value made up of spaces only counts as no condition.
    const QString value = condValue.trimmed();
    if (value.isEmpty())
        return true;
    const QString field = condField.toLower();
    if (field == QLatin1String("year"))
        return numberMatches(double(track.year), value);
    // The length is compared in seconds with its fraction: 215500 ms is 215.5, which "215" does
    // not match but "215-216" does.
    if (field == QLatin1String("duration"))
        return numberMatches(double(track.durationMs) / 1000.0, value);
    if (const QString* text = textField(track, field))
        return text->contains(value, Qt::CaseInsensitive);
    return true;
}

bool AutoIntroRule::cooldownElapsed(const QDateTime& now) const
{
    if (cooldownSecs <= 0 || !lastUsed.isValid())
        return true;
    // With a cooldown of 600 and a last use at 10:00:00, the rule is still blocked at 10:09:59 and
    // free at 10:10:00. A last use in the future gives a negative difference and so blocks as
    // well.
    return lastUsed.secsTo(now) >= cooldownSecs;
}

double AutoIntroRule::positionSeconds(qint64 introMs, qint64 fadeInMs) const
{
    if (posValue == IntroMark && introMs > 0)
        return double(introMs) / 1000.0;
    if (posValue == FadeInLength && fadeInMs > 0)
        return double(fadeInMs) / 1000.0;
    return positionSecs;
}

QStringList AutoIntroRule::sourceFiles(const QStringList& sources, QStringList* problems)
{
    QStringList files;
    for (const QString& source : sources) {
        // An empty entry would name the current folder; it names nothing.
        if (source.isEmpty())
            continue;
        // Tested before the path reaches any of the file system calls below.
        if (NulInPath::holds(source)) {
            if (problems)
                *problems << QStringLiteral("Auto Intro: source left out: ") + NulInPath::refusal(source);
            continue;
        }
        const QFileInfo info(source);
        // The order matters: a folder whose name ends in ".m3u" is read as a folder. A playlist
        // goes to the reader without a check that it exists, whereas a missing or unsupported
        // audio file is dropped without a line in `problems`.
        if (info.isDir())
            files << audioFilesOfFolder(source);
        else if (isPlaylistFile(source))
            files << playlistEntries(source, problems);
        else if (info.exists() && isSupportedAudioFile(source))
            files << source;
    }
    return files;
}

QString AutoIntroRule::pickSource(int n, QStringList* problems) const
{
    // `problems` can be filled even when a file is returned, since one bad source does not stop
    // the others.
    const QStringList files = sourceFiles(sources, problems);
    if (files.isEmpty())
        return {};
    // Widened first, because the absolute value of the lowest int does not fit into an int. With
    // three files, n = -7 gives 7 % 3 = 1, the second file.
    const qint64 magnitude = qAbs(qint64(n));
    return files.at(qsizetype(magnitude % files.size()));
}
