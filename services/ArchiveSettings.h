#pragma once

#include <QString>

// The "archive" settings group of the stream archive, plus a stop-after
// duration that is never stored.
struct ArchiveSettings
{
    QString folder;  // empty = the user's music folder
    QString namePattern = defaultNamePattern();  // date/time pattern, without extension
    int bitrate = 128;  // kbps
    int sampleRate = 44100;
    int channels = 2;
    int splitMinutes = 60;  // 0 or less: never
    qint64 stopAfterMs = 0;  // 0 or less: never; not stored
    bool internalMix = false;  // record the engine's audio instead of a capture device
    QString inputDevice;  // capture device description; empty = system default

    static QString defaultNamePattern() { return QStringLiteral("'Ondiravox_'yyyy-MM-dd_HH-mm-ss"); }

    // The eight stored keys with their defaults; stopAfterMs is 0.
    static ArchiveSettings load();
    void save() const;

    // A name pattern that gives `text` verbatim: quoted, with every single
    // quote in it doubled, so that a name like "Joe's show" stays intact.
    static QString literalPattern(const QString& text);

    // Records into exactly this file, without splitting: its folder, its name
    // without extension as a literal pattern, no split interval.
    void recordInto(const QString& filePath);
};
