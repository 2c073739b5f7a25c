#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QTime>

// One playable item: an audio file, a network stream, or a command row (a
// STOP or PAUSE marker in a playlist). A plain value, copied freely; its
// strings and date-times are implicitly shared.
struct Track
{
    QString artist;
    QString title;
    QString album;
    QString genre;
    QString comment;
    QString filePath;       // absolute file path, stream URL, or empty for command rows
    int year = 0;           // 0 when unknown
    qint64 durationMs = 0;  // below 1 means not known yet
    QString category = QStringLiteral("Foreign");
    QStringList tags;       // only filled on a copy by the auto-intro insertion
    QTime startTime;        // planned start in its playlist, set by the playlist model
    bool isCommand = false;
    QString command;        // "stop" or "pause" for command rows
    bool isStream = false;
    bool isVoiceTrack = false;
    int playCount = 0;
    QDateTime lastPlayed;
    QDateTime dateAdded;
    qint64 streamLimitMs = 0;  // streams only; below 1 means no limit

    // A track for a local audio file, built from the path alone (the file is
    // not opened): artist and title come from an "Artist - Title" file name.
    static Track fromPath(const QString& path);

    // A command row of a playlist ("stop" or "pause"): no path, no length.
    static Track commandRow(const QString& command);

    // Whether the text names a network stream (http, https, mms, rtsp, rtmp).
    static bool isStreamUrl(const QString& text);

    // "mm:ss" with both parts padded to two digits; "--:--" below 1 ms.
    static QString formatDuration(qint64 ms);

    // The one-line text by which a track is shown and logged; a stream's
    // password never shows in it.
    QString displayText() const;
};

// The artist and title that a file name gives ("Artist - Title.mp3").
struct FileNameSplit
{
    QString artist;
    QString title;
};
FileNameSplit splitFileName(const QString& path);

// The supported audio file extensions, lower case without dots, in the order
// the folder walks use for their name filters.
extern const QStringList audioExtensions;

// Whether the path's file-name suffix is one of audioExtensions (any case).
bool isSupportedAudioFile(const QString& path);

Q_DECLARE_METATYPE(Track)
