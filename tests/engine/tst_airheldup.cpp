#include "AirHealth.h"
#include "AirMixer.h"
#include "AirWitness.h"
#include "AudioEngine.h"
#include "AudioOutputWorker.h"
#include "EnginePlayout.h"
#include "InternalMixRecorder.h"
#include "MusicLibrary.h"
#include "PcmWaveFile.h"
#include "SoundServer.h"
#include "TestMain.h"
#include "TimedMonitor.h"

#include <QElapsedTimer>
#include <QSettings>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

namespace {

// Hang guards, ten times what the waits take on two cores busy with other
// work: the track is under way within 3.5 s, and its four seconds with a
// pause in them have played out within 8.
constexpr int underWayGuardMs = 35000;
constexpr int playedOutGuardMs = 80000;
// The air's thread held up at the test's gate gives up after this long,
// whatever happens: a hang guard too.
constexpr qint64 holdGuardMs = 10000;

constexpr int rate = 44100;
constexpr qint64 fadeFrames = rate * AirMixer::takeBackFadeMs / 1000;

// The track: on the left a saw that climbs through -0.8..0.8 four times a
// second, each sample telling where in its quarter second it lies (starting
// halfway up, so that the track's first frame is told like any other); on
// the right a steady level, which tells the level it is heard at.
constexpr int trackMs = 4000;
constexpr qint64 sawFrames = rate / 4;
constexpr double sawLow = -0.8;
constexpr double sawSpan = 1.6;
constexpr double steadyLevel = 0.5;
constexpr qint64 trackStartInSaw = sawFrames / 2;
// Where a seek goes: halfway up a quarter second too.
constexpr qint64 seekMs = 2000;
constexpr qint64 seekInSaw = (seekMs * rate / 1000 + trackStartInSaw) % sawFrames;

double trackAt(double seconds, int channel)
{
    const double intoSaw = seconds * rate / double(sawFrames) + 0.5;
    return channel == 0 ? sawLow + sawSpan * (intoSaw - std::floor(intoSaw)) : steadyLevel;
}

// A recording (signed 16-bit stereo) read as the track: the level of each
// frame against the track's own, and where in its quarter second of the
// saw it comes from. Near the saw's turn the sound server's resampler rings,
// and those frames tell nothing.
struct HeardTrack
{
    explicit HeardTrack(const QByteArray& pcm)
        : samples(reinterpret_cast<const qint16*>(pcm.constData())), frames(pcm.size() / 4)
    {
    }

    double level(qsizetype f) const { return samples[2 * f + 1] / 32768.0 / steadyLevel; }
    bool full(qsizetype f) const { return std::abs(level(f) - 1.0) < 0.01; }
    std::optional<qint64> sawFrame(qsizetype f) const
    {
        // Read at the frame's own level: the last frames of a rise pass for
        // full level, and read as they are they would tell a place a frame
        // or two early.
        const double value = samples[2 * f] / 32768.0 / level(f);
        if (!full(f) || value < sawLow + 0.01 || value > sawLow + sawSpan - 0.01)
            return std::nullopt;
        return std::llround((value - sawLow) / sawSpan * double(sawFrames)) % sawFrames;
    }

    const qint16* samples;
    qsizetype frames;
};

// How far the saw went from `from` to `to`, across the turn of a quarter
// second too.
qint64 sawStep(qint64 from, qint64 to)
{
    const qint64 step = ((to - from) % sawFrames + sawFrames) % sawFrames;
    return step > sawFrames / 2 ? step - sawFrames : step;
}

// Where what was heard at full level did not go on frame after frame: the
// last frame before and the first after, and the saw's frames there.
struct Junction
{
    qsizetype before = 0;
    qsizetype after = 0;
    qint64 sawBefore = 0;
    qint64 sawAfter = 0;
    // Frames between heard at a level between none and full: a fade.
    qsizetype fadingFrames = 0;
    // Frames between heard louder than full: one place over another.
    qsizetype louderFrames = 0;

    qint64 moved() const { return sawStep(sawBefore, sawAfter); }
};

// The stretches heard frame after frame at full level: each frame's place
// in the saw less its own number is the same all along one. A stretch
// shorter than a millisecond and a half is a resampler's ringing, not the
// track.
struct Stretch
{
    qsizetype first = 0;
    qsizetype last = 0;
    qint64 offset = 0;
};

// Where one stretch gives way to the next: the saw moved, or what lies
// between was not at full level (a fade, a silence), even where the saw
// comes back in step by chance (a seek by a whole number of its quarter
// seconds, counting the fade).
QList<Junction> junctionsIn(const HeardTrack& heard)
{
    constexpr qsizetype shortest = rate * 3 / 2000;
    const auto fullBetween = [&heard](qsizetype from, qsizetype to) {
        for (qsizetype f = from; f < to; ++f) {
            if (!heard.full(f))
                return false;
        }
        return true;
    };
    QList<Stretch> stretches;
    for (qsizetype f = 0; f < heard.frames; ++f) {
        const auto saw = heard.sawFrame(f);
        if (!saw)
            continue;
        const qint64 offset = ((*saw - f) % sawFrames + sawFrames) % sawFrames;
        if (!stretches.isEmpty() && std::abs(sawStep(stretches.last().offset, offset)) <= 2
            && fullBetween(stretches.last().last + 1, f))
            stretches.last().last = f;
        else
            stretches << Stretch{f, f, offset};
    }
    stretches.removeIf([](const Stretch& stretch) { return stretch.last - stretch.first < shortest; });
    QList<Junction> junctions;
    for (qsizetype i = 1; i < stretches.size(); ++i) {
        const Stretch& before = stretches.at(i - 1);
        const Stretch& after = stretches.at(i);
        if (std::abs(sawStep(before.offset, after.offset)) <= 2 && fullBetween(before.last + 1, after.first))
            continue;
        Junction junction{before.last, after.first, (before.offset + before.last) % sawFrames,
                          (after.offset + after.first) % sawFrames, 0};
        for (qsizetype between = before.last + 1; between < after.first; ++between) {
            const double level = heard.level(between);
            if (level > 0.05 && level < 0.95)
                ++junction.fadingFrames;
            if (level > 1.01)
                ++junction.louderFrames;
        }
        junctions << junction;
    }
    return junctions;
}

QString describe(const QList<Junction>& junctions)
{
    QStringList parts;
    for (const Junction& junction : junctions)
        parts << QStringLiteral("at %1 ms: from %2 to %3 of the saw, %4 frames between, %5 of them fading, "
                                "%6 louder than full")
                     .arg(junction.before * 1000 / rate)
                     .arg(junction.sawBefore)
                     .arg(junction.sawAfter)
                     .arg(junction.after - junction.before - 1)
                     .arg(junction.fadingFrames)
                     .arg(junction.louderFrames);
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral("; "));
}

// The gate in the air's way: armed, the air's worker, about to write a
// piece that replaces what its stream holds, waits there until the null
// output has played `heldMs` more (its monitor tells), as a thread a busy
// machine holds up between choosing where a piece may begin and writing
// it. It chose by a margin of two requests and 5 ms (45 ms) past where the
// server read, of which it needs a request and 5 ms when it writes: held
// up for 50 ms, it finds the server has read too far. The stream holds
// 120 ms: part of it may still be replaced then.
struct ReplacementGate
{
    static constexpr qint64 heldMs = 50;
    static inline std::atomic<TimedMonitor*> monitor{nullptr};
    static inline std::atomic_bool armed{false};
    static inline std::atomic<int> holds{0};

    static void hold()
    {
        TimedMonitor* heard = monitor.load();
        if (!heard || !armed.exchange(false))
            return;
        const qint64 from = heard->frames();
        QElapsedTimer guard;
        guard.start();
        while (heard->frames() - from < heldMs * rate / 1000 && guard.elapsed() < holdGuardMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        holds.fetch_add(1);
    }
};

}  // namespace

// The air held up on its way to the sound server, between choosing the
// first frame a command's piece may replace and writing it, so long that
// the server has played past that frame by then: the piece is made again
// from where the server stands, and the command is heard from there. On
// the null output's monitor nothing of the track is heard twice or lost
// (but the few frames a pause fades, heard again rising as it goes on), a
// pause, a stop and a seek fade where they are heard, a seek lands on its
// place once that fade is over, a resume goes on where the pause left it and a
// start is heard from the track's first frame; the internal mix the stream
// audience gets has the track as the air played it, every frame once.
class AirHeldUpTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void aCommandHeldUpIsHeardWhereTheServerStands_data();
    void aCommandHeldUpIsHeardWhereTheServerStands();

private:
    QString m_track;
};

void AirHeldUpTest::initTestCase()
{
    QVERIFY2(SoundServer::isAvailable(), "the test sound server is not running");
    QVERIFY(MusicLibrary::initialize());
    m_track = TestEnvironment::makeFolder(QStringLiteral("airheldup")) + QStringLiteral("/saw.wav");
    QString error;
    QVERIFY2(PcmWaveFile::write(m_track, trackAt, qint64(rate) * trackMs / 1000, rate, 2, &error), qPrintable(error));
    AudioOutputWorker::holdBeforeReplacing(&ReplacementGate::hold);
}

void AirHeldUpTest::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("audio/defaultVolume"), 100);
}

void AirHeldUpTest::cleanupTestCase()
{
    AudioOutputWorker::holdBeforeReplacing(nullptr);
}

void AirHeldUpTest::aCommandHeldUpIsHeardWhereTheServerStands_data()
{
    QTest::addColumn<QString>("held");
    QTest::newRow("pause") << "pause";
    // Play after a pause starts the lane: its first frame is not lost.
    QTest::newRow("resume") << "resume";
    QTest::newRow("seek") << "seek";
    QTest::newRow("stop") << "stop";
    // Play after a stop starts the track again: its first frames are not
    // lost.
    QTest::newRow("start") << "start";
}

void AirHeldUpTest::aCommandHeldUpIsHeardWhereTheServerStands()
{
    QFETCH(QString, held);
    Playout playout({fileTrack(m_track, QStringLiteral("saw"))});
    AudioEngine& engine = playout.engine;
    TimedMonitor monitor;
    QVERIFY(monitor.start());
    ReplacementGate::monitor = &monitor;
    InternalMixRecorder internalMix(engine.internalMixFeed());
    const AirWitness witness;
    const AirHealth::Counts before = AirHealth::counts();
    const int holdsBefore = ReplacementGate::holds.load();

    engine.playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() >= 700, underWayGuardMs);
    // The command, held up on its way when it is the one this row is for.
    const auto give = [&](const QString& command, const std::function<void()>& action) {
        ReplacementGate::armed = command == held;
        action();
        if (command == held)
            QTRY_VERIFY_WITH_TIMEOUT(ReplacementGate::holds.load() > holdsBefore, underWayGuardMs);
        ReplacementGate::armed = false;
    };
    if (held == QLatin1String("seek")) {
        give(held, [&] { engine.setPosition(seekMs); });
    } else if (held == QLatin1String("stop") || held == QLatin1String("start")) {
        give(QStringLiteral("stop"), [&] { engine.stop(); });
        QTest::qWait(300);
        give(QStringLiteral("start"), [&] { engine.play(); });
    } else {
        give(QStringLiteral("pause"), [&] { engine.pause(); });
        QTest::qWait(300);
        give(QStringLiteral("resume"), [&] { engine.play(); });
    }
    QTRY_VERIFY_WITH_TIMEOUT(playout.log.contains(QStringLiteral("End of track: saw")), playedOutGuardMs);
    QTest::qWait(300);
    monitor.stop();
    ReplacementGate::monitor = nullptr;
    internalMix.stop();
    const qint64 refused = AirHealth::since(before).refusedReplacements;
    SKIP_IF_THE_MACHINE_EMPTIED_THE_STREAM(witness);
    QVERIFY2(!witness.programLostAudio(), qPrintable(witness.verdict()));
    QVERIFY2(refused > 0, "the air wrote its piece although the server had played past where it began");

    // What was heard: the track frame after frame, but where the command
    // changed it.
    const HeardTrack heard(monitor.pcm());
    const QList<Junction> junctions = junctionsIn(heard);
    const QString heardText = QStringLiteral("junctions heard: %1; %2")
                                  .arg(describe(junctions), witness.recordingVerdict(monitor.lostMs()));
    QVERIFY2(junctions.size() == 1, qPrintable(heardText));
    const Junction& junction = junctions.first();
    if (held == QLatin1String("seek")) {
        // The old place fades out, and the new one is heard after that fade,
        // never on top of it: from its first frame, or as far into it as it
        // takes to come up to full level.
        const qint64 intoPlace = sawStep(seekInSaw, junction.sawAfter);
        QVERIFY2(intoPlace >= -2 && intoPlace <= fadeFrames + 3, qPrintable(heardText));
        QVERIFY2(junction.fadingFrames >= fadeFrames / 2, qPrintable(heardText));
        QCOMPARE(junction.louderFrames, 0);
    } else if (held == QLatin1String("stop") || held == QLatin1String("start")) {
        QVERIFY2(std::abs(sawStep(trackStartInSaw, junction.sawAfter)) <= 3, qPrintable(heardText));
        QVERIFY2(junction.fadingFrames >= fadeFrames / 2, qPrintable(heardText));
    } else {
        // Played again, the track goes on where it was last heard at full
        // level: the frames its fade took are heard again, rising, nothing
        // more (full level is told to within a hundredth: the fade's first
        // frames and the rise's last few pass for it).
        QVERIFY2(junction.moved() >= fadeFrames - 8 && junction.moved() <= fadeFrames + 4, qPrintable(heardText));
        QVERIFY2(junction.fadingFrames >= fadeFrames / 2, qPrintable(heardText));
    }

    // The internal mix: the track as the air played it, each frame once,
    // leaving the old place where the air left it.
    const HeardTrack fed(internalMix.pcm());
    const QList<Junction> fedJunctions = junctionsIn(fed);
    const QString fedText = QStringLiteral("junctions in the internal mix: %1; heard: %2")
                                .arg(describe(fedJunctions), describe(junctions));
    if (held == QLatin1String("pause") || held == QLatin1String("resume")) {
        QVERIFY2(fedJunctions.isEmpty(), qPrintable(fedText));
        QCOMPARE(internalMix.lostMs(), 0);
        const qsizetype trackFrames = qsizetype(rate) * trackMs / 1000;
        QVERIFY2(std::abs(fed.frames - trackFrames) <= 2, qPrintable(QStringLiteral("%1 frames fed of the track's %2")
                                                                          .arg(fed.frames)
                                                                          .arg(trackFrames)));
    } else {
        QVERIFY2(fedJunctions.size() == 1, qPrintable(fedText));
        // Each read of the saw may be a frame or two out.
        const qint64 leftAt = sawStep(junction.sawBefore, fedJunctions.first().sawBefore);
        QVERIFY2(leftAt >= -3 && leftAt <= fadeFrames + 3, qPrintable(fedText));
        QVERIFY2(std::abs(sawStep(junction.sawAfter, fedJunctions.first().sawAfter)) <= fadeFrames + 3
                     || held == QLatin1String("stop") || held == QLatin1String("start"),
                 qPrintable(fedText));
    }
}

OV_TEST_MAIN(AirHeldUpTest)
#include "tst_airheldup.moc"
