/*
 * Prepares playback for the engine's figures: writes the output and fade settings, fills a
 * playlist from file paths and connects it to a real engine whose log lines are kept. Callers
 * write the settings before they build a Station.
 */
#include "BenchStation.h"

#include "SoundServer.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>

namespace BenchStation {

Track fileTrack(const QString& path)
{
    Track track;
    track.title = QFileInfo(path).fileName();
    track.filePath = path;
    return track;
}

void blockGuiThread(int ms)
{
    QElapsedTimer busy;
    busy.start();
    // Spins without returning to the event loop, so no timer or queued signal of this thread runs
    // meanwhile.
    while (busy.elapsed() < ms) {
    }
}

void useSettings(bool crossfade, int fadeInMs)
{
    QSettings settings;
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("audio/defaultVolume"), 100);
    settings.setValue(QStringLiteral("playback/crossfadeEnabled"), crossfade);
    settings.setValue(QStringLiteral("playback/fadeInMs"), fadeInMs);
}

Station::Station(const QStringList& paths)
{
    for (const QString& path : paths)
        model.appendTrack(fileTrack(path));
    engine.setModel(&model);
    QObject::connect(&engine, &AudioEngine::logMessage, [this](const QString& line) {
        log << line;
        // Stays true once set, whatever is logged later.
        stopped = stopped || line == QLatin1String("Stop");
    });
}

}  // namespace BenchStation
