// Playout engine figures, each printed as "name value unit":
//   decode_mp3_x_realtime  decoding and resampling a 10-minute MP3 to the
//                          output format, as a multiple of real time  (target >= 100)
//   play_cpu_percent       process CPU (user + system, % of one core) over
//                          30 s of two decks crossfading on the null output (target <= 5)
//   position_update_ms     largest gap between positionChanged signals of
//                          the engine while it plays                   (target <= 250)
//   mic_to_output_latency_ms  a click written into the FIFO microphone until
//                          it is heard on the null output through a live
//                          input, median of 10                        (target <= 150)
// The playback figures need the sound server that scripts/bench.sh starts
// (its null output and FIFO microphone); run the program through that
// script. It works in private folders, so it never touches real settings or
// a real library.db.

#include "AudioDecoder.h"
#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "AudioPlayer.h"
#include "BenchFigures.h"
#include "MicLatency.h"
#include "MusicLibrary.h"
#include "PlaylistModel.h"
#include "ProductIdentity.h"
#include "SoundServer.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {

constexpr double mp3Seconds = 600.0;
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

    const QString mp3 = AudioFixtures::tone(folder + QStringLiteral("/ten-minutes.mp3"), 440, mp3Seconds, 0.5);
    if (mp3.isEmpty())
        return 1;
    printFigure("decode_mp3_x_realtime", decodeTimesRealtime(mp3), "x", 0);
    std::fflush(stdout);

    const QAudioDevice nullOutput = SoundServer::nullOutput();
    if (nullOutput.isNull()) {
        std::fprintf(stderr, "no null output: run it through scripts/bench.sh, which starts the sound server\n");
        return 1;
    }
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
    printFigure("mic_to_output_latency_ms", micToOutputLatencyMs(), "ms", 0);
    return 0;
}
