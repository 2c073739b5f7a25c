/*
 * Plays rows through a station, holds the GUI thread across a moment the row has set, and finds
 * that moment again in the recorded monitor audio. The tones differ in frequency, so each onset
 * can be searched for by its pitch. Both figures are distances between two onsets of the same
 * recording, which keeps the delay before the first sound out of them.
 */
#include "TimedRowFigures.h"

#include "AudioFixtures.h"
#include "BenchStation.h"
#include "HeardAudio.h"
#include "LiveStreamServer.h"
#include "SoundServer.h"
#include "TrackParams.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>

namespace TimedRowFigures {

namespace {

using BenchStation::blockGuiThread;
using BenchStation::Station;
using BenchStation::useSettings;

constexpr int rate = 44100;
constexpr int runs = 3;
constexpr int heldMs = 1000;

// Counts frames, not single samples, and holds for recordings at `rate` only: 441 frames are 10
// ms.
double msOf(qsizetype frames)
{
    return double(frames) * 1000.0 / rate;
}

double worstOfRuns(const std::function<double()>& run)
{
    double worst = 0.0;
    for (int i = 0; i < runs; ++i) {
        const double offset = run();
        if (offset < 0)
            return -1.0;
        worst = std::max(worst, offset);
    }
    return worst;
}

// Plays the station from its first row to its end while the monitor
// records; the GUI thread is held for a second once `holdWhen` says so.
QByteArray heardWithTheGuiHeld(Station& station, const std::function<bool()>& holdWhen)
{
    // The recorder has to run before the row is played, or the first onset, which the offsets are
    // measured from, could be missing.
    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), 0);
    if (!recorder.start())
        return {};
    station.engine.playRow(0);
    if (!QTest::qWaitFor(holdWhen, 30000))
        return {};
    blockGuiThread(heldMs);
    if (!QTest::qWaitFor([&] { return station.stopped; }, 60000))
        return {};
    QTest::qWait(300);
    return recorder.stop();
}

}  // namespace

double voiceoverGuiBlockOffsetMs(const QString& folder)
{
    constexpr qint64 markMs = 4000;
    constexpr double voiceHz = 1200;
    useSettings(false);
    const QString track = AudioFixtures::tone(folder + QStringLiteral("/voiced.wav"), 400, 8.0, 0.3);
    const QString voice = AudioFixtures::tone(folder + QStringLiteral("/voice.wav"), voiceHz, 1.5, 0.4);
    if (track.isEmpty() || voice.isEmpty())
        return -1.0;
    TrackParams params;
    params.voiceover.ins = markMs;
    params.voiceover.source = voice;
    TrackParams::save(track, params);
    return worstOfRuns([&] {
        Station station({track});
        // The hold begins once the position reaches 4000 - 500 = 3500 ms and lasts 1000 ms, so the
        // mark falls near its middle.
        const QByteArray pcm
            = heardWithTheGuiHeld(station, [&] { return station.engine.position() >= markMs - heldMs / 2; });
        const qsizetype trackStart = HeardAudio::firstSampleFrame(pcm);
        // A track that was not found gives a negative frame; it is raised to 0 only to keep the
        // search start valid, and the check below still rejects the run.
        const qsizetype voiceStart = HeardAudio::toneOnsetFrame(pcm, std::max<qsizetype>(trackStart, 0), voiceHz, 0.4);
        if (trackStart < 0 || voiceStart < 0)
            return -1.0;
        // Early and late count alike: onsets 176841 frames apart are 4010 ms, an offset of 10.
        return std::abs(msOf(voiceStart - trackStart) - double(markMs));
    });
}

double streamLimitGuiBlockOffsetMs(const QString& folder)
{
    constexpr qint64 limitMs = 10000;
    constexpr double streamHz = 800;
    constexpr double afterHz = 1200;
    useSettings(false);
    const QString before = AudioFixtures::tone(folder + QStringLiteral("/before-limit.wav"), 400, 3.0, 0.3);
    // At 60 s the stream far outlasts its 10 s limit, so its own end cannot be mistaken for the
    // limit.
    const QString stream = AudioFixtures::tone(folder + QStringLiteral("/limited.mp3"), streamHz, 60.0, 0.3);
    const QString after = AudioFixtures::tone(folder + QStringLiteral("/after-limit.wav"), afterHz, 2.0, 0.3);
    LiveStreamServer server;
    if (before.isEmpty() || stream.isEmpty() || after.isEmpty() || !server.start(stream))
        return -1.0;
    return worstOfRuns([&] {
        Station station({before, after});
        Track live;
        live.title = QStringLiteral("limited stream");
        live.filePath = server.address();
        live.isStream = true;
        live.streamLimitMs = limitMs;
        // The stream goes between the two files, which makes it row 1 and moves the closing tone
        // to row 2.
        station.model.insertTrack(1, live);
        const QByteArray pcm = heardWithTheGuiHeld(station, [&] {
            // The row is checked as well because the position alone does not say which row it
            // belongs to; the hold then starts at about 9500 ms.
            return station.engine.currentRow() == 1 && station.engine.position() >= limitMs - heldMs / 2;
        });
        const qsizetype streamStart = HeardAudio::toneOnsetFrame(pcm, 0, streamHz, 0.3);
        const qsizetype afterStart = HeardAudio::toneOnsetFrame(pcm, std::max<qsizetype>(streamStart, 0), afterHz, 0.3);
        if (streamStart < 0 || afterStart < 0)
            return -1.0;
        return std::abs(msOf(afterStart - streamStart) - double(limitMs));
    });
}

}  // namespace TimedRowFigures
