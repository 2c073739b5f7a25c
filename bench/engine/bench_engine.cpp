// Playout engine figures, each printed as "name value unit":
//   decode_mp3_x_realtime  decoding and resampling a 10-minute MP3 to the
//                          output format, as a multiple of real time  (target >= 100)
//   sample_ring_write_ns_per_sample  the air thread writing 10 ms blocks
//                          into a mixer tap's ring while another thread
//                          copies them out, per sample                 (target <= 2)
//   sample_ring_read_ns_per_sample  that other thread's copy, per
//                          sample                                      (target <= 2)
//   air_report_thinning_us  the air thread thinning its full report queue
//                          (4096 reports, as a minute of a held window
//                          across a mix leaves it) once       (target <= 1000)
//   air_report_thinning_all_audio_held_us  the same when the taps still
//                          hold every buffer waiting: the oldest quarter
//                          goes as well                        (target <= 1000)
//   play_cpu_percent       process CPU (user + system, % of one core) over
//                          30 s of two decks crossfading on the null output (target <= 3)
//   position_update_ms     largest gap between positionChanged signals of
//                          the engine while it plays                   (target <= 250)
//   mic_to_output_latency_ms  a click written into the FIFO microphone until
//                          it is heard on the null output through a live
//                          input, median of 10                        (target <= 150)
//   mic_to_output_latency_ms_monitor_2s  the same with the null output's
//                          monitor recorded at a 2 s latency: the latency
//                          the live input asks for itself             (target <= 150)
//   mic_gui_block_400ms_longest_silence_ms  the longest silence inside a
//                          tone spoken into the FIFO microphone through a
//                          live input while the GUI thread is held 400 ms
//                          (target <= 20)
//   mic_gui_block_2s_longest_silence_ms  the same with a 2 s hold
//                                                                      (target <= 20)
//   relay_reconnect_s      a relayed stream that dropped: from its server
//                          coming back to the stream's audio handed to the
//                          output again, worst case (the server back just
//                          after a failed attempt)                     (target <= 6)
//   junction_gap_ms        the longest silence at a junction of continuous
//                          tones, crossfade off, ten junctions of files of
//                          mixed rates and channel layouts            (target <= 5)
//   junction_gap_gui_blocked_ms  the same with the GUI thread blocked for
//                          3 s across each junction                   (target <= 5)
//   dropouts_under_load    silences of 10 ms or more inside a 60 s track
//                          with three busy processes per core the program
//                          may use (pinned with taskset: per core it was
//                          given)                                      (target 0)
//   dropouts_under_load_air_late_ticks, _air_dry_streams, _air_starved_lanes,
//   _air_longest_tick_gap_ms, _air_longest_tick_ms  meanwhile: the air's
//                          output ticks that came more than 50 ms after
//                          the one before, the times the sound server
//                          found its stream empty, the times a playing
//                          lane found its decoder empty, the longest gap
//                          between two ticks and the longest a tick's own
//                          work took: a dropout heard while the stream
//                          never ran dry is the sound server's
//   _air_waited_for_cpu_ms, _pulse_loop_waited_for_cpu_ms  how long the
//                          air thread, and the loop thread that hands its
//                          audio to the server, waited in all over the
//                          minute for a processor while they had work
//   _recording_lost_ms     how much audio the recording of the monitor
//                          itself lacks (its recorder fell behind)
//   dropouts_under_heavier_load (and the same three)  the same with 16 busy
//                          processes more                             (target 0)
//   control_latency_ms     pause pressed until silence is heard, worst of
//                          five                                        (target <= 150)
//   stop_to_silence_ms     stop pressed until silence is heard, worst of
//                          five                                        (target <= 150)
//   player_next_source_gap_ms  a player's next source, played on the end
//                          of the one before: the silence between them,
//                          worst of three                              (target <= 150)
//   next_to_sound_ms       next (crossfade off) until the next track is
//                          heard, worst of five                        (target <= 150)
//   play_after_stop_to_sound_ms  Play after Stop until sound is heard,
//                          worst of five                               (target <= 150)
//   fade_in_heard_ms       a 2000 ms fade-in from silence, from the first
//                          sample above -60 dBFS to full level         (target 2000 +- 50)
//   gui_stall_2s_over_jingle_silence_ms  the longest silence when the GUI
//                          thread is blocked for 2 s across a 0.4 s jingle
//                          between two tracks                          (target <= 5)
//   hanging_stream_cue_dead_air_ms  the longest silence when the next row
//                          is a stream whose server never answers      (target <= 500)
//   first_play_to_sound_ms Play in a freshly made engine whose output has
//                          been idle for 1 s, until sound is heard,
//                          worst of five                               (target <= 150)
//   voiceover_gui_block_offset_ms  how far from its mark (4 s into a track)
//                          the voiceover is heard with the GUI thread
//                          held 1 s across the mark, worst of three   (target <= 20)
//   stream_limit_gui_block_offset_ms  how far from its 10 s limit a stream
//                          row cued after a track is heard to end with
//                          the GUI thread held 1 s across the limit,
//                          worst of three                              (target <= 20)
//   control_latency_ms_monitor_2s, next_to_sound_ms_monitor_2s,
//   play_after_stop_to_sound_ms_monitor_2s, first_play_to_sound_ms_monitor_2s
//                          the same four with the monitor recorded at a 2 s
//                          latency, as when no other client of the sound
//                          server asks for a low one: what the air asks for
//                          itself; the fresh engine's output is idle 2.5 s,
//                          the longest a null output recorded so holds a
//                          new stream back                              (target <= 150)
//   transport_refused_replacements  pieces the air came to write in place
//                          of queued audio over the transport figures
//                          above (control_latency_ms to
//                          first_play_to_sound_ms_monitor_2s) and found the
//                          sound server had read into: made again from
//                          further on, each a command heard later
//                          (target 0 on a machine that holds no thread up)
//   stalled_stream_dead_air_ms  the silence after a stream row's server
//                          stops sending mid-play, until the next row  (target <= 6000)
//   silent_stream_dead_air_ms  Play on a stream row whose server answers and
//                          never sends, until the next row is heard    (target <= 6000)
//   sound_server_restart_resume_ms  a row plays, its sound server is
//                          killed and started again 1.5 s later: from
//                          the server being back to sound on its monitor
//                          (target <= 4000), with
//   sound_server_restart_rows_played  the rows marked played meanwhile
//                          (target 0); measured in a child process on a
//                          sound server of its own
//   sound_server_long_outage_resume_ms  the same after a 10 s outage,
//                          longer than the multimedia layer waits for
//                          its server                                  (target <= 4000)
//   sound_server_long_outage_rows_played  the rows marked played
//                          meanwhile                                   (target 0)
// Names given as arguments run only those figures (with their playback set-up).
// The playback figures need the sound server that scripts/bench.sh starts
// (its null output and FIFO microphone); run the program through that
// script. It works in private folders, so it never touches real settings or
// a real library.db.

#include "AirFigures.h"
#include "AudioDecoder.h"
#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "AudioPlayer.h"
#include "BenchFigures.h"
#include "LiveStreamServer.h"
#include "MicLatency.h"
#include "MusicLibrary.h"
#include "PlayerFigures.h"
#include "PlaylistModel.h"
#include "ProductIdentity.h"
#include "ReportQueueCost.h"
#include "SampleRingCost.h"
#include "SoundServer.h"
#include "TestEnvironment.h"
#include "TimedRowFigures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {

constexpr double mp3Seconds = 600.0;
// The latency the "_monitor_2s" figures record the null output's monitor
// at: long enough to leave the output's latency to the air.
constexpr int longMonitorMs = 2000;
constexpr int crossfadeMs = 30000;
// The null output starts each stream in a burst and then waits a moment;
// the gaps count once both decks have settled.
constexpr int settleMs = 2000;

double decodeTimesRealtime(const QString& path)
{
    const QAudioFormat format = AudioPlayer::outputFormatFor(QAudioDevice());
    AudioDecoder decoder(format.sampleRate(), format.channelCount());
    if (!decoder.open(QUrl::fromLocalFile(path)))
        return 0.0;
    QElapsedTimer timer;
    timer.start();
    qint64 frames = 0;
    QByteArray samples;
    qint64 start = 0;
    while (decoder.decode(samples, start) == AudioDecoder::Status::Ok) {
        frames += samples.size() / qsizetype(sizeof(float) * format.channelCount());
        samples.clear();
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    return seconds > 0 ? double(frames) / format.sampleRate() / seconds : 0.0;
}

// The relay of a live stream whose server dies and comes back: the time
// from the server listening again to the first audible buffer of the
// stream reaching the output. The server comes back at two moments after a
// failed attempt, right after it and halfway to the next; the slower is the
// figure. Returns -1 when a step does not happen at all.
double relayReconnectSeconds(const QString& folder)
{
    const QString stream = AudioFixtures::tone(folder + QStringLiteral("/relay.mp3"), 550, 30, 0.5);
    LiveStreamServer server;
    if (stream.isEmpty() || !server.start(stream))
        return -1.0;

    AudioEngine engine;
    int failedAttempts = 0;
    QObject::connect(&engine, &AudioEngine::logMessage, [&](const QString& line) {
        if (line.startsWith(QLatin1String("Relay error")))
            ++failedAttempts;
    });
    QElapsedTimer sinceServerBack;
    qint64 heardAfterMs = -1;
    QObject::connect(&engine, &AudioEngine::audioBufferReady, [&](const QAudioBuffer& buffer) {
        const PeakLevels peaks = audioPeakLevels(buffer);
        if (sinceServerBack.isValid() && heardAfterMs < 0 && engine.isRelayLive() && peaks.left > 0.01)
            heardAfterMs = sinceServerBack.elapsed();
    });

    engine.startRelay(server.address());
    if (!QTest::qWaitFor([&] { return engine.isRelayLive(); }, 10000))
        return -1.0;
    double slowest = 0.0;
    for (const int afterFailureMs : {0, AudioEngine::relayRetryMs / 2}) {
        QTest::qWait(1000);
        server.stop();
        const int failuresBefore = failedAttempts;
        if (!QTest::qWaitFor([&] { return failedAttempts > failuresBefore; }, 30000))
            return -1.0;
        QTest::qWait(afterFailureMs);
        heardAfterMs = -1;
        if (!server.start(stream))
            return -1.0;
        sinceServerBack.start();
        if (!QTest::qWaitFor([&] { return heardAfterMs >= 0; }, 20000))
            return -1.0;
        slowest = std::max(slowest, heardAfterMs / 1000.0);
        sinceServerBack.invalidate();
    }
    engine.stopRelay();
    return slowest;
}

void measureTwoDecks(const QString& folder, const QAudioDevice& nullOutput);

// The heavier load: this many busy processes more than three per core.
constexpr int heavierLoadExtraBusy = 16;

// The dropouts, and whether the air itself came late or let its stream run
// dry meanwhile (when it did neither, a dropout is the sound server's).
void printDropouts(const char* name, const QString& folder, int extraBusy)
{
    AirFigures::AirUnderLoad air;
    const double dropouts = AirFigures::dropoutsUnderLoad(folder, extraBusy, &air);
    printFigure(name, dropouts, "count", 0);
    const QByteArray prefix(name);
    printFigure((prefix + "_air_late_ticks").constData(), double(air.health.lateTicks), "count", 0);
    printFigure((prefix + "_air_dry_streams").constData(), double(air.health.dryStreams), "count", 0);
    printFigure((prefix + "_air_starved_lanes").constData(), double(air.health.starvedLanes), "count", 0);
    printFigure((prefix + "_air_longest_tick_gap_ms").constData(), double(air.health.longestTickGapMs), "ms", 0);
    printFigure((prefix + "_air_longest_tick_ms").constData(), double(air.health.longestTickMs), "ms", 0);
    printFigure((prefix + "_air_waited_for_cpu_ms").constData(), double(air.waitedForProcessorMs), "ms", 0);
    printFigure((prefix + "_pulse_loop_waited_for_cpu_ms").constData(), double(air.pulseLoopWaitedForProcessorMs),
                "ms", 0);
    printFigure((prefix + "_recording_lost_ms").constData(), double(air.recordingLostMs), "ms", 0);
}

const QString ownSoundServerArgument = QStringLiteral("--restart-on-own-sound-server");
constexpr int shortOutageMs = 1500;
constexpr int longOutageMs = 10000;

// The restart figures come from a child process: the multimedia layer of a
// process is bound to the server it first reached.
bool measureRestartInChild(int outageMs)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {ownSoundServerArgument, QString::number(outageMs)});
    if (!child.waitForFinished(120000))
        return false;
    std::fputs(child.readAllStandardOutput().constData(), stdout);
    std::fflush(stdout);
    return child.exitCode() == 0;
}

Track fileTrack(const QString& path)
{
    Track track;
    track.title = path.section(QLatin1Char('/'), -1);
    track.filePath = path;
    return track;
}

}  // namespace

int main(int argc, char** argv)
{
    TestEnvironment::prepare();
    QApplication app(argc, argv);
    ProductIdentity::apply();
    MusicLibrary::initialize();
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("bench"));
    const QStringList only = app.arguments().mid(1);
    const auto wanted = [&only](const char* name) { return only.isEmpty() || only.contains(QLatin1String(name)); };

    if (only.size() == 2 && only.first() == ownSoundServerArgument) {
        const int outageMs = only.last().toInt();
        const QByteArray figure = outageMs > longOutageMs / 2 ? "sound_server_long_outage" : "sound_server_restart";
        int rowsPlayed = -1;
        const double resumeMs = AirFigures::soundServerRestartResumeMs(folder, outageMs, &rowsPlayed);
        printFigure((figure + "_resume_ms").constData(), resumeMs, "ms", 0);
        printFigure((figure + "_rows_played").constData(), rowsPlayed, "count", 0);
        return 0;
    }

    if (wanted("decode_mp3_x_realtime")) {
        const QString mp3 = AudioFixtures::tone(folder + QStringLiteral("/ten-minutes.mp3"), 440, mp3Seconds, 0.5);
        if (mp3.isEmpty())
            return 1;
        printFigure("decode_mp3_x_realtime", decodeTimesRealtime(mp3), "x", 0);
        std::fflush(stdout);
    }
    if (wanted("sample_ring_write_ns_per_sample") || wanted("sample_ring_read_ns_per_sample")) {
        const SampleRingCost cost = measureSampleRingCost();
        printFigure("sample_ring_write_ns_per_sample", cost.writeNsPerSample, "ns", 2);
        printFigure("sample_ring_read_ns_per_sample", cost.readNsPerSample, "ns", 2);
        std::fflush(stdout);
    }

    if (wanted("air_report_thinning_us") || wanted("air_report_thinning_all_audio_held_us")) {
        const ReportQueueCost cost = measureReportQueueCost();
        printFigure("air_report_thinning_us", cost.heldWindowUs, "us", 1);
        printFigure("air_report_thinning_all_audio_held_us", cost.allAudioHeldUs, "us", 1);
        std::fflush(stdout);
    }

    const QAudioDevice nullOutput = SoundServer::nullOutput();
    if (nullOutput.isNull()) {
        std::fprintf(stderr, "no null output: run it through scripts/bench.sh, which starts the sound server\n");
        return 1;
    }
    if (wanted("play_cpu_percent") || wanted("position_update_ms"))
        measureTwoDecks(folder, nullOutput);
    if (wanted("mic_to_output_latency_ms"))
        printFigure("mic_to_output_latency_ms", micToOutputLatencyMs(), "ms", 0);
    if (wanted("mic_to_output_latency_ms_monitor_2s"))
        printFigure("mic_to_output_latency_ms_monitor_2s", micToOutputLatencyMs(longMonitorMs), "ms", 0);
    if (wanted("mic_gui_block_400ms_longest_silence_ms"))
        printFigure("mic_gui_block_400ms_longest_silence_ms", micGuiBlockLongestSilenceMs(400), "ms", 0);
    if (wanted("mic_gui_block_2s_longest_silence_ms"))
        printFigure("mic_gui_block_2s_longest_silence_ms", micGuiBlockLongestSilenceMs(2000), "ms", 0);
    if (wanted("relay_reconnect_s"))
        printFigure("relay_reconnect_s", relayReconnectSeconds(folder), "s", 2);
    if (wanted("junction_gap_ms"))
        printFigure("junction_gap_ms", AirFigures::junctionGapMs(folder, false), "ms", 0);
    if (wanted("junction_gap_gui_blocked_ms"))
        printFigure("junction_gap_gui_blocked_ms", AirFigures::junctionGapMs(folder, true), "ms", 0);
    if (wanted("dropouts_under_load"))
        printDropouts("dropouts_under_load", folder, 0);
    if (wanted("dropouts_under_heavier_load"))
        printDropouts("dropouts_under_heavier_load", folder, heavierLoadExtraBusy);
    const AirHealth::Counts beforeTransport = AirHealth::counts();
    if (wanted("control_latency_ms"))
        printFigure("control_latency_ms", AirFigures::pauseToSilenceMs(folder), "ms", 0);
    if (wanted("stop_to_silence_ms"))
        printFigure("stop_to_silence_ms", AirFigures::stopToSilenceMs(folder), "ms", 0);
    if (wanted("player_next_source_gap_ms"))
        printFigure("player_next_source_gap_ms", PlayerFigures::nextSourceGapMs(folder), "ms", 0);
    if (wanted("next_to_sound_ms"))
        printFigure("next_to_sound_ms", AirFigures::nextToSoundMs(folder), "ms", 0);
    if (wanted("play_after_stop_to_sound_ms"))
        printFigure("play_after_stop_to_sound_ms", AirFigures::playAfterStopToSoundMs(folder), "ms", 0);
    if (wanted("fade_in_heard_ms"))
        printFigure("fade_in_heard_ms", AirFigures::fadeInHeardMs(folder), "ms", 0);
    if (wanted("gui_stall_2s_over_jingle_silence_ms"))
        printFigure("gui_stall_2s_over_jingle_silence_ms", AirFigures::guiStallOverJingleSilenceMs(folder), "ms", 0);
    if (wanted("hanging_stream_cue_dead_air_ms"))
        printFigure("hanging_stream_cue_dead_air_ms", AirFigures::hangingStreamCueDeadAirMs(folder), "ms", 0);
    if (wanted("first_play_to_sound_ms"))
        printFigure("first_play_to_sound_ms", AirFigures::firstPlayToSoundMs(folder), "ms", 0);
    if (wanted("voiceover_gui_block_offset_ms"))
        printFigure("voiceover_gui_block_offset_ms", TimedRowFigures::voiceoverGuiBlockOffsetMs(folder), "ms", 0);
    if (wanted("stream_limit_gui_block_offset_ms"))
        printFigure("stream_limit_gui_block_offset_ms", TimedRowFigures::streamLimitGuiBlockOffsetMs(folder), "ms", 0);
    if (wanted("control_latency_ms_monitor_2s"))
        printFigure("control_latency_ms_monitor_2s", AirFigures::pauseToSilenceMs(folder, longMonitorMs), "ms", 0);
    if (wanted("next_to_sound_ms_monitor_2s"))
        printFigure("next_to_sound_ms_monitor_2s", AirFigures::nextToSoundMs(folder, longMonitorMs), "ms", 0);
    if (wanted("play_after_stop_to_sound_ms_monitor_2s"))
        printFigure("play_after_stop_to_sound_ms_monitor_2s",
                    AirFigures::playAfterStopToSoundMs(folder, longMonitorMs), "ms", 0);
    if (wanted("first_play_to_sound_ms_monitor_2s"))
        printFigure("first_play_to_sound_ms_monitor_2s", AirFigures::firstPlayToSoundMs(folder, longMonitorMs), "ms",
                    0);
    if (wanted("transport_refused_replacements"))
        printFigure("transport_refused_replacements", double(AirHealth::since(beforeTransport).refusedReplacements),
                    "count", 0);
    if (wanted("stalled_stream_dead_air_ms"))
        printFigure("stalled_stream_dead_air_ms", AirFigures::stalledStreamDeadAirMs(folder), "ms", 0);
    if (wanted("silent_stream_dead_air_ms"))
        printFigure("silent_stream_dead_air_ms", AirFigures::silentStreamDeadAirMs(folder), "ms", 0);
    if ((wanted("sound_server_restart_resume_ms") || wanted("sound_server_restart_rows_played"))
        && !measureRestartInChild(shortOutageMs))
        return 1;
    if ((wanted("sound_server_long_outage_resume_ms") || wanted("sound_server_long_outage_rows_played"))
        && !measureRestartInChild(longOutageMs))
        return 1;
    return 0;
}

namespace {

// Two decks crossfading for 30 s: the process's CPU and the largest gap
// between the engine's position reports.
void measureTwoDecks(const QString& folder, const QAudioDevice& nullOutput)
{
    const QString first = AudioFixtures::tone(folder + QStringLiteral("/first.mp3"), 440, 60, 0.5);
    const QString second = AudioFixtures::tone(folder + QStringLiteral("/second.mp3"), 660, 60, 0.5);
    QSettings settings;
    settings.setValue(QStringLiteral("audio/outputDevice"), nullOutput.description());
    settings.setValue(QStringLiteral("playback/crossfadeEnabled"), true);
    settings.setValue(QStringLiteral("playback/fadeInMs"), crossfadeMs + settleMs);
    settings.setValue(QStringLiteral("playback/fadeOutMs"), crossfadeMs + settleMs);

    PlaylistModel model;
    model.appendTrack(fileTrack(first));
    model.appendTrack(fileTrack(second));
    AudioEngine engine;
    engine.setModel(&model);
    QElapsedTimer sinceLast;
    qint64 largestGapMs = 0;
    bool measuring = false;
    QObject::connect(&engine, &AudioEngine::positionChanged, [&] {
        if (measuring && sinceLast.isValid())
            largestGapMs = std::max(largestGapMs, sinceLast.elapsed());
        sinceLast.start();
    });

    engine.playRow(0);
    QTest::qWait(settleMs);
    engine.playRow(1);  // both decks play from here, one fading out, one in
    QTest::qWait(settleMs);
    measuring = true;
    sinceLast.invalidate();
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(crossfadeMs);
    const double cpuPercent = 100.0 * (processCpuSeconds() - cpuBefore) / (wall.nsecsElapsed() / 1e9);
    measuring = false;
    engine.stop();

    printFigure("play_cpu_percent", cpuPercent, "%", 1);
    printFigure("position_update_ms", double(largestGapMs), "ms", 0);
}

}  // namespace
