#pragma once

#include <QString>
#include <QStringList>

// Decides whether a render may write its file to a path. A render writes
// wherever it is told (the render window, the "renderplaylist" command, a
// remote request, a teaser), so the path is checked before anything is
// decoded: it must end in ".wav" or ".mp3", it must not be one of the
// program's own files, and a file already there is replaced only when it
// is itself a WAV or MP3 file. Stateless; reads the settings store, so it
// is asked on the GUI thread.
class RenderTarget
{
public:
    // Why a render may not write to `path`, as a phrase that reads after
    // "Cannot write <name>: "; empty when it may.
    static QString problem(const QString& path);
    // The same rule for a file that only MP3 goes to (the stream archive's
    // file of the "streamarchive" command): it must end in ".mp3", and a
    // file already there must itself be an MP3 file.
    static QString mp3Problem(const QString& path);

    // The program's own files: the library database and its journal files,
    // the settings file (which also holds the cart walls and the auto-intro
    // rules), the event store and the now-playing file.
    static QStringList programFiles();

    // Whether the file begins like a WAV (RIFF or RF64 "WAVE") or an MP3
    // (an ID3v2 tag or an MPEG audio frame header).
    static bool holdsWavOrMp3(const QString& path);
    // Whether the file begins like an MP3 (an ID3v2 tag or a frame header).
    static bool holdsMp3(const QString& path);
};
