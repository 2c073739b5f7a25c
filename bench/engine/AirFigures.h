#pragma once

#include "AirHealth.h"

#include <QString>

// What the air sounds like on the null output's monitor (the sound server
// of scripts/bench.sh), for the engine benchmark. Each returns its figure,
// or a negative value when the measurement could not be made. Files go to
// `folder`; each sets the settings it needs.
namespace AirFigures {

// The longest silence at a junction of continuous tones, crossfade off, over
// eleven files of mixed rates (44.1/48 kHz) and layouts (mono/stereo),
// heard at the server's own latency; with `blockGui`, the GUI thread is
// blocked for 3 s across each junction.
double junctionGapMs(const QString& folder, bool blockGui);

// What the air went through while a figure was measured: how its output
// fared (AirHealth), and how long its thread waited for a processor while
// it had work (the system's run queue), in all.
struct AirUnderLoad
{
    AirHealth::Counts health;
    qint64 waitedForProcessorMs = 0;
    // The same of the loop thread that hands the air's audio to the server.
    qint64 pulseLoopWaitedForProcessorMs = 0;
    // How much audio the recording of the monitor lacks (the recorder fell
    // behind): its silences cannot be told from the air's then.
    qint64 recordingLostMs = 0;
};

// Silences of 10 ms or more inside a 60 s track while three busy processes
// per core, and `extraBusy` more, run at normal priority. `air` gets what
// the air went through meanwhile: a silence heard while the air was never
// late is the sound server's.
double dropoutsUnderLoad(const QString& folder, int extraBusy = 0, AirUnderLoad* air = nullptr);

// From the command to what it does being heard, worst of five: pause to
// silence, stop to silence, next (crossfade off) to the next track, Play
// after Stop to sound. The monitor is recorded at `monitorLatencyMs`: a low
// one lowers the latency of the whole output, a long one (2 s) leaves the
// output to what the air asks of it, as when nothing else listens.
double pauseToSilenceMs(const QString& folder, int monitorLatencyMs = 10);
double stopToSilenceMs(const QString& folder);
double nextToSoundMs(const QString& folder, int monitorLatencyMs = 10);
double playAfterStopToSoundMs(const QString& folder, int monitorLatencyMs = 10);

// Play in a freshly made engine whose output has been idle for 1 s (or for
// half a second longer than the monitor's latency, the longest block a
// null output recorded at that latency may have made before the engine's
// stream came), until sound is heard; worst of five.
double firstPlayToSoundMs(const QString& folder, int monitorLatencyMs = 10);

// The silence after a stream row's server stops sending (it keeps the
// connection) until the next row is heard.
double stalledStreamDeadAirMs(const QString& folder);

// Play on a stream row whose server answers and never sends, followed by a
// file: from the press until the file is heard, in ms.
double silentStreamDeadAirMs(const QString& folder);

// On a sound server of its own (which this call makes current: run it in a
// process that has not used audio yet), a row plays, the server is killed
// and started again `outageMs` later: from the server being back to sound on
// its monitor. `rowsPlayed` gets the rows marked played meanwhile.
double soundServerRestartResumeMs(const QString& folder, int outageMs, int* rowsPlayed);

// A 2000 ms fade-in from silence as heard: from the first sample above
// -60 dBFS to full level.
double fadeInHeardMs(const QString& folder);

// The longest silence when the GUI thread is blocked for 2 s across a
// 0.4 s jingle between two tracks (continuous tones, crossfade off).
double guiStallOverJingleSilenceMs(const QString& folder);

// The longest silence when the row after a track is a stream whose server
// takes the connection and never answers, followed by another track.
double hangingStreamCueDeadAirMs(const QString& folder);

}  // namespace AirFigures
