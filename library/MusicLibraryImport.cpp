// The one-time import of the legacy library files ("libraries/*.json" in the
// configuration folder) into a database that has no library yet.

#include "MusicLibrary.h"

#include "LibraryLog.h"
#include "LibrarySql.h"
#include "LibraryTransaction.h"
#include "RegularFileReader.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

QString legacyFolder()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (config.isEmpty())
        return {};
    return config + QStringLiteral("/libraries");
}

// Whether the database holds a library already; also true when that cannot
// be read, so that a library is never imported twice.
bool hasLibraries()
{
    QSqlQuery query = LibrarySql::prepare(QStringLiteral("SELECT COUNT(*) FROM libraries"));
    if (!LibrarySql::run(query, {}, QStringLiteral("count the libraries before the legacy import")))
        return true;
    return query.next() && query.value(0).toInt() > 0;
}

QString stringOr(const QJsonObject& object, const char* key, const QString& fallback = {})
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : fallback;
}

// A JSON number as whole milliseconds, the fraction cut off toward zero;
// 0 for anything else.
qint64 milliseconds(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    constexpr qint64 none = std::numeric_limits<qint64>::min();
    const qint64 whole = value.toInteger(none);
    if (whole != none)
        return whole;
    const double number = std::trunc(value.toDouble());
    constexpr double limit = 9.2e18;  // inside the range of qint64
    return qint64(std::clamp(number, -limit, limit));
}

Track trackFromJson(const QJsonObject& object)
{
    Track track;
    track.artist = stringOr(object, "artist");
    track.title = stringOr(object, "title");
    track.album = stringOr(object, "album");
    track.genre = stringOr(object, "genre");
    track.comment = stringOr(object, "comment");
    track.filePath = stringOr(object, "filePath");
    track.year = object.value(QLatin1String("year")).toInt(0);
    track.durationMs = milliseconds(object.value(QLatin1String("durationMs")));
    track.category = stringOr(object, "category", QStringLiteral("Foreign"));
    track.isStream = object.value(QLatin1String("isStream")).toBool(false);
    track.streamLimitMs = milliseconds(object.value(QLatin1String("streamLimitMs")));
    return track;
}

// The library a file fills: its "name", or the file's base name when the
// name is missing, not a text, or blank (a blank name would make no library
// row, hide the tracks and let the next start import the file again).
QString libraryNameOf(const QJsonObject& root, const QFileInfo& file)
{
    const QString name = stringOr(root, "name").trimmed();
    return name.isEmpty() ? file.completeBaseName().trimmed() : name;
}

// A legacy file is read whole at start-up; a library of a million tracks
// fits in 256 MiB.
constexpr qint64 maxLegacyFileBytes = 256 * 1024 * 1024;

// The top-level object of a legacy file; a document that is not valid JSON,
// or holds no object, gives an empty one (an empty library).
QJsonObject readRoot(const QString& path, const QByteArray& content)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError)
        qCWarning(lcLibrary).noquote() << "Legacy library import:" << path
                                       << "is not valid JSON, importing it as an empty library -"
                                       << error.errorString();
    else if (!document.isObject())
        qCWarning(lcLibrary).noquote() << "Legacy library import:" << path
                                       << "holds no JSON object, importing it as an empty library";
    return document.object();
}

// Imports one file; false when a row could not be written. A link to a FIFO
// or a device among the files is skipped without being opened.
bool importFile(const QFileInfo& file)
{
    const QString path = file.absoluteFilePath();
    const RegularFileReader::Result input = RegularFileReader::read(path, maxLegacyFileBytes);
    if (input.outcome == RegularFileReader::Outcome::CannotOpen) {
        qCWarning(lcLibrary).noquote() << "Legacy library import: cannot read" << path << "-" << input.error;
        return true;
    }
    if (input.outcome != RegularFileReader::Outcome::Read) {
        qCWarning(lcLibrary).noquote() << "Legacy library import: skipped" << path << "-"
                                       << RegularFileReader::refusalText(input.outcome, maxLegacyFileBytes);
        return true;
    }
    const QJsonObject root = readRoot(path, input.bytes);

    const QString name = libraryNameOf(root, file);
    if (name.isEmpty()) {
        qCWarning(lcLibrary).noquote() << "Legacy library import: no name for" << file.absoluteFilePath()
                                       << "- skipped";
        return true;
    }
    if (!MusicLibrary::createLibrary(name))
        return false;
    MusicLibrary library;
    library.open(name);
    const QJsonArray tracks = root.value(QLatin1String("tracks")).toArray();
    for (const QJsonValue& entry : tracks) {
        if (!library.addTrack(trackFromJson(entry.toObject())))
            return false;
    }
    qCInfo(lcLibrary).noquote() << "Legacy library import:" << tracks.size() << "tracks read from"
                                << file.absoluteFilePath() << "for the library" << name;
    return true;
}

}  // namespace

void MusicLibrary::importLegacyJson()
{
    const QString folder = legacyFolder();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Unsorted);
    if (files.isEmpty())
        return;

    // All files in one transaction, kept only when every row was written: an
    // import cut short (a failed write, the disk full, the program killed)
    // leaves no library behind, so the next start imports everything again
    // instead of skipping the tracks it never stored.
    LibraryTransaction transaction(QStringLiteral("import the legacy libraries"));
    // Counted inside the transaction: when the other program (playout or
    // library manager) starts on the same new database and imports at the
    // same moment, only one of the two can write after this read, so the
    // libraries are not imported twice.
    if (hasLibraries())
        return;
    for (const QFileInfo& file : files) {
        if (!importFile(file)) {
            qCWarning(lcLibrary) << "Legacy library import: stopped, nothing imported; it is tried again at the "
                                    "next start";
            return;  // the transaction rolls back
        }
    }
    if (!transaction.commit())
        qCWarning(lcLibrary) << "Legacy library import: not kept; it is tried again at the next start";
}
