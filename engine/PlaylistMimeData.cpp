#include "PlaylistMimeData.h"

#include <QDataStream>
#include <QIODevice>

const QString PlaylistMimeData::rowsType = QStringLiteral("application/x-ondiravox-rows");
const QString PlaylistMimeData::originType = QStringLiteral("application/x-ondiravox-rows-origin");

namespace {

// Raised whenever the track fields written below change.
constexpr quint32 originFormatVersion = 2;
// Fixed, so another build of the program reads the payload the same way.
constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_4;

// Date-times travel as ISO 8601 text. The stream form of a QDateTime may
// name a time zone, and reading it looks that name up as a file: a payload
// from any program could make the GUI thread open and read any file or
// device (a pipe would block it for good).
QString dateTimeText(const QDateTime& moment)
{
    return moment.isValid() ? moment.toString(Qt::ISODateWithMs) : QString();
}

QDateTime readDateTime(QDataStream& in)
{
    QString text;
    in >> text;
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

void writeTrack(QDataStream& out, const Track& track)
{
    out << track.artist << track.title << track.album << track.genre << track.comment
        << track.filePath << qint32(track.year) << qint64(track.durationMs) << track.category
        << track.tags << track.isCommand << track.command << track.isStream << track.isVoiceTrack
        << qint32(track.playCount) << dateTimeText(track.lastPlayed) << dateTimeText(track.dateAdded)
        << qint64(track.streamLimitMs);
}

// A text list as QDataStream writes it (a 32-bit count, then the texts).
// The stream's own reader sets memory aside for the count before it reads
// a single text, so a forged count would ask for up to 100 GB; here the
// count is first held against the bytes left, each text taking at least its
// 32-bit length.
void readTextList(QDataStream& in, QStringList* list)
{
    list->clear();
    quint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok)
        return;
    if (count > quint64(in.device()->bytesAvailable()) / sizeof(quint32)) {
        in.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    list->reserve(qsizetype(count));
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString text;
        in >> text;
        list->append(text);
    }
}

Track readTrack(QDataStream& in)
{
    Track track;
    qint32 year = 0;
    qint32 playCount = 0;
    qint64 durationMs = 0;
    qint64 streamLimitMs = 0;
    in >> track.artist >> track.title >> track.album >> track.genre >> track.comment
        >> track.filePath >> year >> durationMs >> track.category;
    readTextList(in, &track.tags);
    in >> track.isCommand >> track.command >> track.isStream >> track.isVoiceTrack >> playCount;
    track.lastPlayed = readDateTime(in);
    track.dateAdded = readDateTime(in);
    in >> streamLimitMs;
    track.year = year;
    track.playCount = playCount;
    // Below 1 means "not known" and "no limit"; a negative length from
    // another program would only pull sums and start times backwards.
    track.durationMs = qMax<qint64>(durationMs, 0);
    track.streamLimitMs = qMax<qint64>(streamLimitMs, 0);
    return track;
}

// The fewest bytes one track takes in the payload: every text empty.
qint64 smallestTrackBytes()
{
    static const qint64 bytes = [] {
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        out.setVersion(streamVersion);
        Track empty;
        empty.category.clear();
        writeTrack(out, empty);
        return qint64(payload.size());
    }();
    return bytes;
}

}  // namespace

QByteArray PlaylistMimeData::encodeRows(const QList<int>& rows)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << qint32(rows.size());
    for (int row : rows)
        out << qint32(row);
    return payload;
}

QList<int> PlaylistMimeData::decodeRows(const QByteArray& payload)
{
    QDataStream in(payload);
    qint32 count = 0;
    in >> count;
    QList<int> rows;
    // Never trust the count for the allocation: it may be far beyond the data.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        qint32 row = 0;
        in >> row;
        if (in.status() == QDataStream::Ok)
            rows << row;
    }
    return rows;
}

QByteArray PlaylistMimeData::encodeOrigin(const Origin& origin)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << originFormatVersion << origin.model << qint32(origin.tracks.size());
    for (const Track& track : origin.tracks)
        writeTrack(out, track);
    return payload;
}

bool PlaylistMimeData::decodeOrigin(const QByteArray& payload, Origin* origin)
{
    QDataStream in(payload);
    in.setVersion(streamVersion);
    quint32 version = 0;
    qint32 count = 0;
    Origin read;
    in >> version >> read.model >> count;
    if (in.status() != QDataStream::Ok || version != originFormatVersion || count < 0
        || read.model.isNull())
        return false;
    // A count the rest of the payload cannot hold is a damaged or forged
    // payload: turned down before any memory is set aside for it.
    const qint64 left = payload.size() - in.device()->pos();
    if (count > left / smallestTrackBytes())
        return false;
    read.tracks.reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        Track track = readTrack(in);
        if (in.status() != QDataStream::Ok)
            return false;
        read.tracks << track;
    }
    *origin = read;
    return true;
}
