#pragma once

#include <QString>

// The playback snapshot that the remote-control API answers a status request
// with. The API presets every field to the value below, lets the main window
// fill what it knows, and writes the record out right away.
struct PlaybackInfo
{
    QString state = QStringLiteral("stopped");  // "playing" or "stopped"
    QString title;
    QString artist;
    QString album;
    QString file;           // file path or stream URL of the current row
    qint64 positionMs = 0;  // position in the current track
    qint64 durationMs = 0;  // duration of the current row
    int volume = 100;       // the master volume control's value
    QString nextTitle;
    QString nextArtist;
    int playlistCount = 0;  // rows of the on-air playlist
    int currentIndex = -1;  // 0-based current row, -1 for none
};
