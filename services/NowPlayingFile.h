#pragma once

#include <QString>

struct Track;

// The now-playing file: one line describing what is on air, for RDS
// encoders, web widgets and overlays. The record holds the settings of the
// group "nowplaying"; formatLine turns a track into the line through a
// template with %token% placeholders, and the write functions replace the
// file in one step, so a reader never sees half a line.
//
// The rule a reader must know: callers load a fresh record before every
// write and keep none, so a saved settings change counts from the next
// track on.
struct NowPlayingFile
{
    bool enabled = false;
    QString path;
    QString format = QStringLiteral("%artist% - %title%");
    int maxLength = 64;  // cut to (and pad to) this many characters; 0 or less: no limit
    bool padForRds = false;
    QString whenStopped;  // written as it is while nothing plays (NowPlayingFileKeeper)

    static NowPlayingFile load();
    void save() const;

    // The line for a track. A non-blank override text (a stream's title)
    // stands in for the artist and title: "Artist - Title" is split at its
    // first " - ", anything else is the title alone. Reads nothing but the
    // clock, so the settings page can preview with it.
    QString formatLine(const Track& track, const QString& overrideText) const;

    // Writes the text as it is (UTF-8, no line end added), creating a
    // missing folder. False when disabled, without a path, or when the file
    // could not be written; the old file then stays as it was.
    bool writeText(const QString& text) const;

    // formatLine, then writeText.
    bool writeTrack(const Track& track, const QString& overrideText) const;
};
