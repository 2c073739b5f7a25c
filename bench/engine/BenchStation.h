#pragma once

#include "AudioEngine.h"
#include "PlaylistModel.h"

#include <QString>
#include <QStringList>

// What the engine's figures share: a playlist on the real engine, the
// settings they play under, and a GUI thread held up on purpose.
namespace BenchStation {

Track fileTrack(const QString& path);

// Keeps the GUI thread busy for `ms`, as a window that does long work would.
void blockGuiThread(int ms);

// The null output of the bench's sound server at full volume, crossfades
// on or off.
void useSettings(bool crossfade, int fadeInMs = 1500);

// A playlist on the real engine, with its log.
struct Station
{
    explicit Station(const QStringList& paths);
    PlaylistModel model;
    AudioEngine engine;
    QStringList log;
    bool stopped = false;  // "Stop" was logged
};

}  // namespace BenchStation
