#include "AudioBufferFunctions.h"
#include "AudioFixtures.h"
#include "AudioPlayer.h"
#include "HeardAudio.h"
#include "HttpFileServer.h"
#include "OwnPlaybackStreams.h"
#include "SoundServer.h"
#include "TestMain.h"

#include <QElapsedTimer>
#include <QMediaDevices>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace {

// Hang guards, ten times what the waits below take on two cores busy with other
// work: a player is under way within three seconds, and its stream is closed
// within 3.5 once it has played out.
constexpr int underWayGuardMs = 30000;
constexpr int closedGuardMs = 45000;

// What the null output's monitor heard, in 10 ms windows.
struct Heard
{
    QList<double> windowPeaks;
    double peak = 0.0;
};

Heard analyse(const QByteArray& pcm)
{
    Heard heard;
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype count = pcm.size() / 2;
    const qsizetype window = 441 * 2;  // 10 ms of stereo 44.1 kHz
    for (qsizetype at = 0; at + window <= count; at += window) {
        double peak = 0.0;
        for (qsizetype i = at; i < at + window; ++i)
            peak = std::max(peak, std::abs(double(samples[i])) / 32768.0);
        heard.windowPeaks << peak;
        heard.peak = std::max(heard.peak, peak);
    }
    return heard;
}

// The sounding stretch of a recording: from the first to the last window
// above `threshold`, and how many windows inside it fell silent.
struct Stretch
{
    int first = -1;
    int last = -1;
    int silentWindows = 0;
    int lengthMs() const { return first < 0 ? 0 : (last - first + 1) * 10; }
};

Stretch soundingStretch(const Heard& heard, double threshold)
{
    Stretch stretch;
    for (int i = 0; i < heard.windowPeaks.size(); ++i) {
        if (heard.windowPeaks[i] >= threshold) {
            if (stretch.first < 0)
                stretch.first = i;
            stretch.last = i;
        }
    }
    for (int i = stretch.first; i >= 0 && i <= stretch.last; ++i) {
        if (heard.windowPeaks[i] < threshold / 4)
            ++stretch.silentWindows;
    }
    return stretch;
}

// Records everything a player sends to its signals.
struct PlayerLog
{
    explicit PlayerLog(AudioPlayer& player)
    {
        QObject::connect(&player, &AudioPlayer::mediaStatusChanged, [this](QMediaPlayer::MediaStatus s) { statuses << s; });
        QObject::connect(&player, &AudioPlayer::playbackStateChanged,
                         [this](QMediaPlayer::PlaybackState s) { states << s; });
        QObject::connect(&player, &AudioPlayer::positionChanged, [this](qint64 ms) { positions << ms; });
        QObject::connect(&player, &AudioPlayer::audioBufferReady, [this](const QAudioBuffer& buffer) {
            const PeakLevels levels = audioPeakLevels(buffer);
            if (levels.valid)
                bufferPeak = std::max({bufferPeak, levels.left, levels.right});
            bufferedFrames += buffer.frameCount();
            bufferFormat = buffer.format();
        });
        QObject::connect(&player, &AudioPlayer::errorOccurred,
                         [this](QMediaPlayer::Error e, const QString& text) { errors << qMakePair(e, text); });
    }

    bool positionsRise() const { return std::is_sorted(positions.begin(), positions.end()); }

    // The steps between two positions reported one after the other, in the
    // track's own time, smallest first. A null output starts in a burst and
    // then waits a while, so the steps count once playback has settled; when
    // the reports reach this thread (a busy machine holds it up) counts for
    // nothing.
    QList<qint64> stepsMs() const
    {
        QList<qint64> steps;
        for (qsizetype i = 1; i < positions.size(); ++i) {
            if (positions.at(i - 1) >= 500)
                steps << positions.at(i) - positions.at(i - 1);
        }
        std::sort(steps.begin(), steps.end());
        return steps;
    }

    QList<QMediaPlayer::MediaStatus> statuses;
    QList<QMediaPlayer::PlaybackState> states;
    QList<qint64> positions;
    QList<QPair<QMediaPlayer::Error, QString>> errors;
    double bufferPeak = 0.0;
    qint64 bufferedFrames = 0;
    QAudioFormat bufferFormat;
};

// A hang guard: ten times the longest tone a test plays (5 s).
constexpr int endTimeoutMs = 50000;

// Waits until `recorder` has heard the output fall silent for a while,
// however late a busy sound server's monitor brings the end of what played;
// a hang guard, far beyond the output's latency.
bool heardOut(const SoundServer::MonitorRecorder& recorder)
{
    return QTest::qWaitFor([&recorder] { return HeardAudio::silenceAtEndMs(recorder.heardSoFar(), 0.001) >= 300; },
                           10000);
}

}  // namespace

class AudioPlayerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void playsToTheEnd();
    void keepsPlayingWhileTheGuiThreadIsBusy();
    void volumeIsASoftwareGain_data();
    void volumeIsASoftwareGain();
    void pauseHoldsThePosition();
    void seekAndStop();
    void stopOnceHeardPlaysOutTheQueuedAudio();
    void nextSourceFollowsTheEndAtOnce();
    void seeksInQuickSuccession();
    void unplayableSources_data();
    void unplayableSources();
    void playsHttpStreams();
    void reportsALostOutput();
    void movesToTheDefaultOutputWhenItsDeviceGoesAway();

private:
    QString tone(const QString& name, double seconds, double amplitude = 0.5);
    AudioPlayer* makePlayer();

    QString m_folder;
    QAudioDevice m_output;
};

void AudioPlayerTest::initTestCase()
{
    QVERIFY2(SoundServer::isAvailable(), "the test sound server is not running");
    m_output = SoundServer::nullOutput();
    QVERIFY(!m_output.isNull());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("player"));
}

QString AudioPlayerTest::tone(const QString& name, double seconds, double amplitude)
{
    return AudioFixtures::tone(m_folder + QLatin1Char('/') + name, 440, seconds, amplitude);
}

AudioPlayer* AudioPlayerTest::makePlayer()
{
    auto* player = new AudioPlayer(this);
    player->setDevice(m_output);
    return player;
}

void AudioPlayerTest::playsToTheEnd()
{
    const QString path = tone(QStringLiteral("end.mp3"), 1.5);
    QVERIFY(!path.isEmpty());
    std::unique_ptr<AudioPlayer> player(makePlayer());
    PlayerLog log(*player);
    QSignalSpy durations(player.get(), &AudioPlayer::durationChanged);
    player->setSource(QUrl::fromLocalFile(path));
    player->play();
    QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);
    QTRY_COMPARE_WITH_TIMEOUT(player->mediaStatus(), QMediaPlayer::EndOfMedia, endTimeoutMs);

    QCOMPARE(log.statuses, (QList<QMediaPlayer::MediaStatus>{QMediaPlayer::LoadingMedia, QMediaPlayer::LoadedMedia,
                                                              QMediaPlayer::BufferedMedia, QMediaPlayer::EndOfMedia}));
    QCOMPARE(log.states, (QList<QMediaPlayer::PlaybackState>{QMediaPlayer::PlayingState, QMediaPlayer::StoppedState}));
    QVERIFY(std::abs(player->duration() - 1500) < 80);
    QCOMPARE(durations.count(), 1);
    QVERIFY(log.positions.size() >= 5);
    QVERIFY(log.positionsRise());
    QCOMPARE(player->position(), player->duration());
    // Positions follow the audio in steps of about 100 ms, not the sound
    // server's coarse clock (steps of a few hundred ms): most steps are
    // short, and none is a leap. The largest step on a quiet machine is the
    // engine benchmark's position_update_ms.
    const QList<qint64> steps = log.stepsMs();
    QVERIFY(!steps.isEmpty());
    QVERIFY2(steps.at(steps.size() / 2) <= 150, qPrintable(QString::number(steps.at(steps.size() / 2))));
    QVERIFY2(steps.last() <= 1000, qPrintable(QString::number(steps.last())));

    // The buffers carry what was played, before the volume.
    QCOMPARE(log.bufferFormat.sampleFormat(), QAudioFormat::Float);
    QVERIFY2(std::abs(log.bufferPeak - AudioFixtures::peakLevel(path)) < 0.03, qPrintable(QString::number(log.bufferPeak)));
    QVERIFY(std::abs(log.bufferedFrames * 1000 / log.bufferFormat.sampleRate() - 1500) < 80);

    // Play after the end starts over.
    player->play();
    QTRY_VERIFY_WITH_TIMEOUT(player->position() > 0 && player->position() < 1000, 10000);
    player->stop();
}

void AudioPlayerTest::keepsPlayingWhileTheGuiThreadIsBusy()
{
    const QString path = tone(QStringLiteral("busy.wav"), 3.0);
    QVERIFY(!path.isEmpty());
    std::unique_ptr<AudioPlayer> player(makePlayer());
    player->setSource(QUrl::fromLocalFile(path));

    SoundServer::MonitorRecorder recorder;
    QVERIFY(recorder.start());
    QTest::qWait(300);
    player->play();
    QTRY_VERIFY_WITH_TIMEOUT(player->position() >= 500, 10000);
    QThread::msleep(1000);  // the GUI thread does nothing else for a second
    QTRY_COMPARE_WITH_TIMEOUT(player->mediaStatus(), QMediaPlayer::EndOfMedia, endTimeoutMs);
    QVERIFY(heardOut(recorder));
    const Heard heard = analyse(recorder.stop());

    const Stretch stretch = soundingStretch(heard, 0.25);
    QCOMPARE(stretch.silentWindows, 0);
    QVERIFY2(std::abs(stretch.lengthMs() - 3000) <= 60, qPrintable(QString::number(stretch.lengthMs())));
}

void AudioPlayerTest::volumeIsASoftwareGain_data()
{
    QTest::addColumn<double>("amplitude");
    QTest::addColumn<float>("volume");
    QTest::addColumn<double>("heardPeak");
    QTest::newRow("half") << 0.5 << 0.5f << 0.25;
    QTest::newRow("above full volume") << 0.4 << 2.0f << 0.8;
    QTest::newRow("beyond full scale is clipped") << 0.8 << 2.0f << 1.0;
    QTest::newRow("more than the maximum") << 0.2 << 7.0f << 0.4;
}

void AudioPlayerTest::volumeIsASoftwareGain()
{
    QFETCH(double, amplitude);
    QFETCH(float, volume);
    QFETCH(double, heardPeak);
    const QString path = tone(QStringLiteral("gain%1.wav").arg(amplitude), 0.8, amplitude);
    QVERIFY(!path.isEmpty());
    std::unique_ptr<AudioPlayer> player(makePlayer());
    PlayerLog log(*player);
    player->setVolume(volume);
    QCOMPARE(player->volume(), std::min(volume, AudioPlayer::maxVolume));
    player->setSource(QUrl::fromLocalFile(path));

    SoundServer::MonitorRecorder recorder;
    QVERIFY(recorder.start());
    QTest::qWait(300);
    player->play();
    QTRY_COMPARE_WITH_TIMEOUT(player->mediaStatus(), QMediaPlayer::EndOfMedia, endTimeoutMs);
    QVERIFY(heardOut(recorder));
    const Heard heard = analyse(recorder.stop());

    QVERIFY2(std::abs(heard.peak - heardPeak) < 0.03, qPrintable(QString::number(heard.peak)));
    // Clipped, not wrapped: the tone keeps its level all through.
    const Stretch stretch = soundingStretch(heard, heardPeak * 0.8);
    QCOMPARE(stretch.silentWindows, 0);
    QVERIFY(std::abs(stretch.lengthMs() - 800) <= 60);
    // The buffers stay at the file's own level.
    QVERIFY(std::abs(log.bufferPeak - amplitude) < 0.03);
}

void AudioPlayerTest::pauseHoldsThePosition()
{
    const QString path = tone(QStringLiteral("pause.ogg"), 2.0);
    QVERIFY(!path.isEmpty());
    std::unique_ptr<AudioPlayer> player(makePlayer());
    PlayerLog log(*player);
    player->setSource(QUrl::fromLocalFile(path));
    player->play();
    QTRY_VERIFY_WITH_TIMEOUT(player->position() >= 500, 10000);

    player->pause();
    QCOMPARE(player->playbackState(), QMediaPlayer::PausedState);
    QTest::qWait(100);  // reports already under way may still land
    const qint64 held = player->position();
    const qsizetype reports = log.positions.size();
    QTest::qWait(600);
    QCOMPARE(player->position(), held);
    QCOMPARE(log.positions.size(), reports);

    player->play();
    QTRY_COMPARE_WITH_TIMEOUT(player->mediaStatus(), QMediaPlayer::EndOfMedia, endTimeoutMs);
    QVERIFY(log.positionsRise());
}

void AudioPlayerTest::seekAndStop()
{
    const QString path = tone(QStringLiteral("seek.flac"), 3.0);
    QVERIFY(!path.isEmpty());
    std::unique_ptr<AudioPlayer> player(makePlayer());
    player->setSource(QUrl::fromLocalFile(path));
    QTRY_COMPARE_WITH_TIMEOUT(player->mediaStatus(), QMediaPlayer::LoadedMedia, 10000);
    QVERIFY(player->isSeekable());

    // Seeking while stopped starts there.
    player->setPosition(2000);
    QCOMPARE(player->position(), qint64(2000));
    PlayerLog log(*player);
    player->play();
    QTRY_COMPARE_WITH_TIMEOUT(player->mediaStatus(), QMediaPlayer::EndOfMedia, endTimeoutMs);
    QVERIFY(!log.positions.isEmpty() && log.positions.first() >= 2000);
    QVERIFY(std::abs(log.bufferedFrames * 1000 / log.bufferFormat.sampleRate() - 1000) < 80);

    // Stop rewinds; a seek while playing jumps.
    player->stop();
    QCOMPARE(player->position(), qint64(0));
    QCOMPARE(player->mediaStatus(), QMediaPlayer::LoadedMedia);
    player->play();
    QTRY_VERIFY_WITH_TIMEOUT(player->position() >= 200, 10000);
    player->setPosition(2500);
    QTRY_VERIFY_WITH_TIMEOUT(player->position() > 2500, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(player->mediaStatus(), QMediaPlayer::EndOfMedia, endTimeoutMs);
}

// The stop that ends a fade: the player stops at once, but what it had
// handed to the output is still heard, all of it; it can play again at once.
void AudioPlayerTest::stopOnceHeardPlaysOutTheQueuedAudio()
{
    const QString path = tone(QStringLiteral("drain.wav"), 3.0);
    QVERIFY(!path.isEmpty());
    std::unique_ptr<AudioPlayer> player(makePlayer());
    PlayerLog log(*player);
    SoundServer::MonitorRecorder recorder;
    QVERIFY(recorder.start());
    QTest::qWait(200);
    // Stopped as it reports its first second played, from that report: it
    // still plays then, however late this thread runs (the end the output
    // may have reached meanwhile is told after it).
    bool stopped = false;
    const QMetaObject::Connection stopping =
        connect(player.get(), &AudioPlayer::positionChanged, this, [&](qint64 ms) {
            if (ms >= 1000 && !std::exchange(stopped, true))
                player->stopOnceHeard();
        });
    player->setSource(QUrl::fromLocalFile(path));
    player->play();
    QTRY_VERIFY_WITH_TIMEOUT(stopped, underWayGuardMs);
    disconnect(stopping);
    QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);
    QCOMPARE(player->position(), qint64(0));
    // Buffers still on their way are not counted: a lower bound.
    const qint64 handedOverMs = log.bufferedFrames * 1000 / log.bufferFormat.sampleRate();
    // Heard out once the monitor has been silent for a while after it.
    QTRY_VERIFY_WITH_TIMEOUT(HeardAudio::silenceAtEndMs(recorder.heardSoFar(), 0.001) >= 300, 10000);
    const Stretch stretch = soundingStretch(analyse(recorder.stop()), 0.1);
    QCOMPARE(stretch.silentWindows, 0);
    QVERIFY2(stretch.lengthMs() >= handedOverMs - 50,
             qPrintable(QStringLiteral("heard %1 ms of %2 ms").arg(stretch.lengthMs()).arg(handedOverMs)));
    QVERIFY(!log.statuses.contains(QMediaPlayer::EndOfMedia));
    QVERIFY(log.errors.isEmpty());

    // Played again while the output still plays out: from the start, to the end.
    player->play();
    QTRY_VERIFY_WITH_TIMEOUT(player->position() >= 300, 10000);
    player->stopOnceHeard();
    log.positions.clear();
    player->play();
    QTRY_COMPARE_WITH_TIMEOUT(player->mediaStatus(), QMediaPlayer::EndOfMedia, endTimeoutMs);
    QVERIFY(!log.positions.isEmpty() && log.positions.first() < 500 && log.positionsRise());
    QVERIFY(log.positions.last() >= 2900);
    QVERIFY(log.errors.isEmpty());
}

// A source played on the same player right after another one ended is
// heard right behind it: it goes on the output stream of the one that
// ended, which a sound server plays on at once, where it may hold a new
// stream back for a second or more. With no next source, that stream is
// closed after a few seconds.
void AudioPlayerTest::nextSourceFollowsTheEndAtOnce()
{
    const QString before = tone(QStringLiteral("before.mp3"), 1.0);
    const QString after = tone(QStringLiteral("after.mp3"), 1.5);
    QVERIFY(!before.isEmpty() && !after.isEmpty());
    std::unique_ptr<AudioPlayer> player(makePlayer());
    PlayerLog log(*player);
    // The next source goes on as the end is told, as the engine does it.
    connect(player.get(), &AudioPlayer::mediaStatusChanged, this, [&](QMediaPlayer::MediaStatus status) {
        if (status != QMediaPlayer::EndOfMedia || player->source() != QUrl::fromLocalFile(before))
            return;
        log.positions.clear();
        player->setSource(QUrl::fromLocalFile(after));
        player->play();
    });
    // At the server's own latency, as an ordinary listener records: a
    // low-latency recording would keep the output quick to take any stream.
    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), 0);
    QVERIFY(recorder.start());
    QTest::qWait(300);
    player->setSource(QUrl::fromLocalFile(before));
    player->play();
    QTRY_VERIFY_WITH_TIMEOUT(player->position() >= 300, endTimeoutMs);
    const QStringList streamOfTheFirst = ownPlaybackStreams();
    QTRY_VERIFY_WITH_TIMEOUT(player->source() == QUrl::fromLocalFile(after) && player->position() >= 300,
                             endTimeoutMs);
    const QStringList streamOfTheSecond = ownPlaybackStreams();
    QTRY_COMPARE_WITH_TIMEOUT(player->mediaStatus(), QMediaPlayer::EndOfMedia, endTimeoutMs);
    QVERIFY(heardOut(recorder));
    const Stretch stretch = soundingStretch(analyse(recorder.stop()), 0.1);

    // The second source played on the first one's stream.
    QCOMPARE(streamOfTheFirst.size(), 1);
    QCOMPARE(streamOfTheSecond, streamOfTheFirst);
    // Both heard whole, the one behind the other: how soon the second
    // followed is the player's reaction on a machine of any speed, which
    // the engine benchmark measures; a second of silence is no junction.
    qInfo("heard %d ms with %d silent windows", stretch.lengthMs(), stretch.silentWindows);
    QVERIFY2(stretch.silentWindows * 10 <= 1000, qPrintable(QString::number(stretch.silentWindows)));
    QVERIFY2(stretch.lengthMs() >= 2450 && stretch.lengthMs() <= 2550 + stretch.silentWindows * 10,
             qPrintable(QStringLiteral("%1 ms with %2 silent windows").arg(stretch.lengthMs()).arg(stretch.silentWindows)));
    // The clock of the carried-on stream counts the new source from its start.
    QVERIFY(!log.positions.isEmpty() && log.positions.first() < 300 && log.positionsRise());
    QCOMPARE(log.positions.last(), player->duration());
    QVERIFY(log.errors.isEmpty());

    // Closed after a few seconds: the wait is a hang guard.
    QTRY_VERIFY_WITH_TIMEOUT(ownPlaybackStreams().isEmpty(), closedGuardMs);
}

// Every seek while playing replaces the output's sink; the operator may
// scrub many times a second.
void AudioPlayerTest::seeksInQuickSuccession()
{
    const QString path = tone(QStringLiteral("scrub.wav"), 4.0);
    QVERIFY(!path.isEmpty());
    std::unique_ptr<AudioPlayer> player(makePlayer());
    PlayerLog log(*player);
    player->setSource(QUrl::fromLocalFile(path));
    player->play();
    QTRY_VERIFY_WITH_TIMEOUT(player->position() >= 200, underWayGuardMs);
    for (int i = 0; i < 40; ++i) {
        player->setPosition((i * 700) % 3000);
        QTest::qWait(15 + (i % 4) * 10);
    }
    player->setPosition(3000);
    QTRY_COMPARE_WITH_TIMEOUT(player->mediaStatus(), QMediaPlayer::EndOfMedia, endTimeoutMs);
    QVERIFY(log.errors.isEmpty());
    QVERIFY(std::abs(log.bufferPeak - AudioFixtures::peakLevel(path)) < 0.03);

    // A player that goes right after a seek leaves nothing behind.
    player->play();
    QTRY_VERIFY_WITH_TIMEOUT(player->position() >= 200, 10000);
    player->setPosition(1000);
    player.reset();
}

void AudioPlayerTest::unplayableSources_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");
    QTest::newRow("missing file") << "missing" << int(QMediaPlayer::ResourceError);
    QTest::newRow("not audio") << "corrupt" << int(QMediaPlayer::FormatError);
}

void AudioPlayerTest::unplayableSources()
{
    QFETCH(QString, kind);
    QFETCH(int, error);
    const QString path = kind == QLatin1String("missing")
                             ? m_folder + QStringLiteral("/missing.mp3")
                             : AudioFixtures::corrupt(m_folder + QStringLiteral("/junk.mp3"));
    std::unique_ptr<AudioPlayer> player(makePlayer());
    PlayerLog log(*player);
    player->setSource(QUrl::fromLocalFile(path));
    player->play();
    QTRY_COMPARE_WITH_TIMEOUT(player->mediaStatus(), QMediaPlayer::InvalidMedia, 10000);
    QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);
    QCOMPARE(log.errors.size(), 1);
    QCOMPARE(int(log.errors.first().first), error);
    QCOMPARE(int(player->error()), error);
    player->play();
    QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);

    // A good source afterwards clears the error and plays.
    const QString good = tone(QStringLiteral("after-error.wav"), 0.5);
    player->setSource(QUrl::fromLocalFile(good));
    QCOMPARE(player->error(), QMediaPlayer::NoError);
    player->play();
    QTRY_COMPARE_WITH_TIMEOUT(player->mediaStatus(), QMediaPlayer::EndOfMedia, endTimeoutMs);
}

void AudioPlayerTest::playsHttpStreams()
{
    const QString path = tone(QStringLiteral("stream.mp3"), 1.0);
    QVERIFY(!path.isEmpty());
    HttpFileServer server;
    HttpFileServer::Options options;
    options.live = true;
    options.icyTitle = QStringLiteral("Station - Song");
    QVERIFY(server.start(path, options));

    std::unique_ptr<AudioPlayer> player(makePlayer());
    PlayerLog log(*player);
    QStringList titles;
    connect(player.get(), &AudioPlayer::metaDataChanged, this,
            [&] { titles << player->metaData().stringValue(QMediaMetaData::Title); });
    player->setSource(server.url());
    player->play();
    // A live stream whose server closes the connection has ended, as a
    // file ends: no error.
    QTRY_COMPARE_WITH_TIMEOUT(player->mediaStatus(), QMediaPlayer::EndOfMedia, endTimeoutMs);
    QCOMPARE(player->duration(), qint64(0));
    QVERIFY(!player->isSeekable());
    QCOMPARE(log.errors.size(), 0);
    QVERIFY(titles.contains(options.icyTitle));
    QVERIFY(std::abs(log.bufferPeak - 0.5) < 0.03);
}

// Runs pactl against the test sound server; returns its output.
static QString pactl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(10000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// The index of the null-sink module that made the named sink.
static QString nullSinkModule(const QString& sinkName)
{
    for (const QString& line : pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")})
                                   .split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("module-null-sink")) && line.contains(QStringLiteral("sink_name=") + sinkName))
            return line.section(QLatin1Char('\t'), 0, 0);
    }
    return {};
}

void AudioPlayerTest::reportsALostOutput()
{
    const QString path = tone(QStringLiteral("lost.wav"), 5.0);
    QVERIFY(!path.isEmpty());
    std::unique_ptr<AudioPlayer> player(makePlayer());
    PlayerLog log(*player);
    player->setSource(QUrl::fromLocalFile(path));
    player->play();
    QTRY_VERIFY_WITH_TIMEOUT(player->position() >= 300, 10000);

    // The null output, the only one there is, goes away under the playing
    // stream, as an unplugged card would; it is put back afterwards for the
    // tests that follow.
    const QString module = nullSinkModule(QStringLiteral("ov_null"));
    QVERIFY(!module.isEmpty());
    pactl({QStringLiteral("unload-module"), module});
    QTRY_COMPARE_WITH_TIMEOUT(log.errors.size(), 1, 10000);
    pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=ov_null")});
    pactl({QStringLiteral("set-default-sink"), QStringLiteral("ov_null")});

    QCOMPARE(log.errors.first().first, QMediaPlayer::ResourceError);
    QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);
}

void AudioPlayerTest::movesToTheDefaultOutputWhenItsDeviceGoesAway()
{
    const QString sinkName = QStringLiteral("ov_spare");
    pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + sinkName,
           QStringLiteral("sink_properties=device.description=Spare")});
    auto spareOutput = [&] {
        const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
        const auto found = std::find_if(outputs.begin(), outputs.end(),
                                        [&](const QAudioDevice& d) { return d.id() == sinkName.toUtf8(); });
        return found == outputs.end() ? QAudioDevice() : *found;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!spareOutput().isNull(), 10000);
    const QString path = tone(QStringLiteral("moved.wav"), 4.0);
    QVERIFY(!path.isEmpty());
    std::unique_ptr<AudioPlayer> player(makePlayer());
    player->setDevice(spareOutput());
    PlayerLog log(*player);
    player->setSource(QUrl::fromLocalFile(path));

    SoundServer::MonitorRecorder recorder;  // the default output's monitor
    QVERIFY(recorder.start());
    player->play();
    QTRY_VERIFY_WITH_TIMEOUT(player->position() >= 500, 10000);
    const QString module = nullSinkModule(sinkName);
    QVERIFY(!module.isEmpty());
    pactl({QStringLiteral("unload-module"), module});
    // The card went while pactl ran: once the reports queued meanwhile are
    // in, the player had played no further than this when it went (however
    // long pactl took on a busy machine).
    QCoreApplication::processEvents();
    const qint64 before = player->position();

    // The chosen card is gone: the rest of the track plays on the default
    // output, with no error ...
    QTRY_COMPARE_WITH_TIMEOUT(player->mediaStatus(), QMediaPlayer::EndOfMedia, endTimeoutMs);
    QVERIFY(heardOut(recorder));
    Heard heard = analyse(recorder.stop());
    QVERIFY(log.errors.isEmpty());
    QVERIFY2(heard.peak > 0.4, qPrintable(QString::number(heard.peak)));
    const int afterTheMoveMs = soundingStretch(heard, 0.25).lengthMs();
    QVERIFY2(afterTheMoveMs >= 3800 - before - 1000, qPrintable(QString::number(afterTheMoveMs)));

    // ... and so does the next track, while the card stays away.
    QTRY_VERIFY_WITH_TIMEOUT(spareOutput().isNull(), 10000);
    player->setSource(QUrl::fromLocalFile(tone(QStringLiteral("after-move.wav"), 1.0)));
    QVERIFY(recorder.start());
    player->play();
    QTRY_COMPARE_WITH_TIMEOUT(player->mediaStatus(), QMediaPlayer::EndOfMedia, endTimeoutMs);
    QVERIFY(heardOut(recorder));
    heard = analyse(recorder.stop());
    QVERIFY(log.errors.isEmpty());
    const int nextTrackMs = soundingStretch(heard, 0.25).lengthMs();
    QVERIFY2(nextTrackMs >= 900, qPrintable(QString::number(nextTrackMs)));
}

OV_TEST_MAIN(AudioPlayerTest)
#include "tst_audioplayer.moc"
