/*
 * Plays five short tones as a playlist on a real engine, records the null output's monitor until
 * the engine logs "Stop", and turns the recording's window peaks into silent runs. The recorder
 * starts before playback, so the lead-in is recorded too and is trimmed off afterwards.
 */
#include "JunctionGap.h"

#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "HeardAudio.h"
#include "PlaylistModel.h"
#include "SoundServer.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

constexpr double toneSeconds = 1.5;
constexpr int toneCount = 5;
constexpr double soundingPeak = 0.1;
// A window between the two limits ends a silent run but cannot mark where the sound begins or
// ends.
constexpr double silentPeak = 0.02;

// The silent stretches between the first and the last sounding window, in
// ms; a junction without a silent window adds none.
QList<double> silentRunsMs(const QList<double>& peaks)
{
    const auto first = std::find_if(peaks.begin(), peaks.end(), [](double p) { return p > soundingPeak; });
    // base() points one past the last sounding window, so the loop ends on a sounding window and
    // leaves no run open.
    const auto last = std::find_if(peaks.rbegin(), peaks.rend(), [](double p) { return p > soundingPeak; }).base();
    QList<double> runs;
    int run = 0;
    for (auto at = first; at < last; ++at) {
        if (*at < silentPeak) {
            ++run;
        } else if (run > 0) {
            // Three silent windows in a row give 30 ms.
            runs << run * 10.0;
            run = 0;
        }
    }
    return runs;
}

}  // namespace

double junctionGapMs(const QString& folder)
{
    QSettings().setValue(QStringLiteral("playback/crossfadeEnabled"), false);
    PlaylistModel model;
    for (int i = 0; i < toneCount; ++i) {
        const QString path = AudioFixtures::tone(folder + QStringLiteral("/junction%1.mp3").arg(i), 330 + 110 * i,
                                                 toneSeconds, 0.5);
        if (path.isEmpty())
            return -1.0;
        Track track;
        track.title = QFileInfo(path).fileName();
        track.filePath = path;
        model.appendTrack(track);
    }
    AudioEngine engine;
    engine.setModel(&model);
    bool stopped = false;
    QObject::connect(&engine, &AudioEngine::logMessage, [&](const QString& line) {
        stopped = stopped || line == QLatin1String("Stop");
    });

    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), 0);
    if (!recorder.start())
        return -1.0;
    QTest::qWait(300);
    engine.playRow(0);
    if (!QTest::qWaitFor([&] { return stopped; }, 30000))
        return -1.0;
    QTest::qWait(300);
    QList<double> gaps = silentRunsMs(HeardAudio::windowPeaks(recorder.stop()));
    const int junctions = toneCount - 1;
    if (gaps.size() > junctions)
        return -1.0;  // silence inside a track: not a junction figure
    // Junctions without a silent window left no entry; they count as 0 so that the median covers
    // all four.
    while (gaps.size() < junctions)
        gaps << 0.0;
    std::sort(gaps.begin(), gaps.end());
    // With four gaps this is the upper of the two middle values: 0, 0, 10, 20 gives 10.
    return gaps.at(junctions / 2);
}
