/*
 * Plays two generated tones back to back on one AudioPlayer and finds the longest silence in a
 * recording of the null output's monitor. The second source is started from inside the player's
 * status signal, so the waits in between have to keep the event loop running. A missing fixture, a
 * recorder that does not start or a playback unfinished after 20 s gives -1.
 */
#include "PlayerFigures.h"

#include "AudioFixtures.h"
#include "AudioPlayer.h"
#include "HeardAudio.h"
#include "SoundServer.h"

#include <QTest>

#include <algorithm>

namespace PlayerFigures {

namespace {

// One run: `before` and then `after` on one player, the second started on
// the first one's end; the longest silence heard between them.
double gapOnce(const QString& before, const QString& after)
{
    AudioPlayer player;
    player.setDevice(SoundServer::nullOutput());
    bool ended = false;
    QObject::connect(&player, &AudioPlayer::mediaStatusChanged, [&](QMediaPlayer::MediaStatus status) {
        if (status != QMediaPlayer::EndOfMedia)
            return;
        // The source tells the two ends apart, so `before` and `after` must be different files:
        // with equal paths this branch would restart playback at each end and `ended` would stay
        // false.
        if (player.source() == QUrl::fromLocalFile(before)) {
            player.setSource(QUrl::fromLocalFile(after));
            player.play();
        } else {
            ended = true;
        }
    });
    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), 0);
    if (!recorder.start())
        return -1.0;
    QTest::qWait(300);
    player.setSource(QUrl::fromLocalFile(before));
    player.play();
    if (!QTest::qWaitFor([&] { return ended; }, 20000))
        return -1.0;
    QTest::qWait(300);
    const QList<int> silences = HeardAudio::silencesMs(recorder.stop());
    return silences.isEmpty() ? 0.0 : double(*std::max_element(silences.begin(), silences.end()));
}

}  // namespace

double nextSourceGapMs(const QString& folder)
{
    const QString before = AudioFixtures::tone(folder + QStringLiteral("/player-before.mp3"), 440, 1.0, 0.5);
    const QString after = AudioFixtures::tone(folder + QStringLiteral("/player-after.mp3"), 440, 1.5, 0.5);
    if (before.isEmpty() || after.isEmpty())
        return -1.0;
    double worst = 0.0;
    for (int run = 0; run < 3; ++run) {
        const double gap = gapOnce(before, after);
        // One failed run voids the figure, while gaps of 12, 30 and 18 ms give 30.
        if (gap < 0)
            return -1.0;
        worst = std::max(worst, gap);
    }
    return worst;
}

}  // namespace PlayerFigures
