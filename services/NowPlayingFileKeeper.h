#pragma once

#include "Track.h"

#include <QObject>
#include <QString>

#include <functional>

class QTimer;

// Keeps the now-playing file in step with the air: the line of the track or
// stream title on air while something plays, and the "When stopped, write:"
// text (an empty file when that text is empty) at start, before anything
// plays, and once playback has stopped. Every write reads the settings
// afresh (NowPlayingFile::load), so a saved change counts at the next one.
//
// The rule a reader must know: the engine reports "not playing" for a
// moment inside an ordinary change of track (the old deck stops before the
// new one starts), so a stop counts only when nothing is on air settleMs
// later; a track or title that arrives meanwhile wins. Whatever leaves the
// air silent (Stop, a STOP or PAUSE row, the end of the playlist, the pause
// key) counts as stopped. Playing the same track again (resuming from a
// pause, Play after Stop) brings its line back; a row started after the
// stop has no line until it plays (its own writeOnAir), so the stopped
// track never comes back in between, nor for a row that cannot be played.
//
// Owned by the main window; GUI thread only.
class NowPlayingFileKeeper : public QObject
{
    Q_OBJECT

public:
    // How long "not playing" must last before the file says so.
    static constexpr int settleMs = 1500;

    // Whether anything of the engine is on air now (a live relay counts).
    using OnAirProbe = std::function<bool()>;

    explicit NowPlayingFileKeeper(OnAirProbe onAir, QObject* parent = nullptr);

    // Nothing plays yet: the stopped text.
    void writeStopped();
    // A track started, or a stream announced a title (the override text).
    void writeOnAir(const Track& track, const QString& overrideText);
    // The engine's playing state changed.
    void onPlayingChanged(bool playing);
    // The engine made another row current: what plays next is that row,
    // announced through writeOnAir once it plays.
    void onRowStarting();

    bool showsStopped() const { return m_showsStopped; }

private:
    void settle();

    OnAirProbe m_onAir;
    QTimer* m_settle = nullptr;
    // The last line on air, for playing again after a stop or pause.
    Track m_track;
    QString m_overrideText;
    bool m_hasLine = false;
    bool m_showsStopped = false;
};
