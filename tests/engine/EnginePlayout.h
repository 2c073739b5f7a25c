#pragma once

// The engine tests' playlist rows, and a playlist played on the real engine.

#include "AudioEngine.h"
#include "PlaylistModel.h"

#include <QStringList>

inline Track fileTrack(const QString& path, const QString& title)
{
    Track track;
    track.title = title;
    track.filePath = path;
    return track;
}

inline Track streamTrack(const QString& address, const QString& title)
{
    Track track;
    track.title = title;
    track.filePath = address;
    track.isStream = true;
    return track;
}

// A playlist on an engine with the real players, and the engine's log.
struct Playout
{
    explicit Playout(const QList<Track>& rows)
    {
        for (const Track& track : rows)
            model.appendTrack(track);
        engine.setModel(&model);
        QObject::connect(&engine, &AudioEngine::logMessage, [this](const QString& line) { log << line; });
    }

    PlaylistModel model;
    AudioEngine engine;
    QStringList log;
};
