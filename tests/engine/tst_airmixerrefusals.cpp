#include "AirMixer.h"
#include "InternalMixFeed.h"
#include "MixerRig.h"
#include "PcmWaveFile.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

using MixerRig::blockFrames;
using MixerRig::rate;
using MixerRig::Rig;
using MixerRig::urlOf;

namespace {

// The output holds what a stream holds, and may replace all of it but its
// first 25 ms.
constexpr qint64 queueFrames = rate * 120 / 1000;
constexpr qint64 marginFrames = rate * 25 / 1000;
constexpr qint64 fadeFrames = rate * AirMixer::takeBackFadeMs / 1000;

// The track: on the left a saw that climbs through -0.8..0.8 four times a
// second, each sample telling where in its quarter second it lies; on the
// right a steady level, which tells the level it is heard at.
constexpr qint64 sawFrames = rate / 4;
constexpr double sawLow = -0.8;
constexpr double sawSpan = 1.6;
constexpr double steadyLevel = 0.5;
constexpr int trackSeconds = 6;

double trackAt(double seconds, int channel)
{
    const double intoSaw = seconds * rate / double(sawFrames);
    return channel == 0 ? sawLow + sawSpan * (intoSaw - std::floor(intoSaw)) : steadyLevel;
}

// The frame of its quarter second that a heard frame comes from, whatever
// its level (the right channel tells it); none where it is too quiet to
// tell.
std::optional<qint64> sawFrameOf(float left, float right)
{
    const double gain = right / steadyLevel;
    if (gain < 0.1)
        return std::nullopt;
    const qint64 frame = std::llround((left / gain - sawLow) / sawSpan * double(sawFrames));
    return (frame % sawFrames + sawFrames) % sawFrames;
}

// How many frames of the saw lie from `from` to `to`, across the turn of a
// quarter second too.
qint64 sawStep(qint64 from, qint64 to)
{
    const qint64 step = ((to - from) % sawFrames + sawFrames) % sawFrames;
    return step > sawFrames / 2 ? step - sawFrames : step;
}

// One frame after the other, give or take the rounding to 16 bits.
bool follows(qint64 from, qint64 to)
{
    return std::abs(sawStep(from, to) - 1) <= 1;
}

// What the internal mix got, frame by frame: the saw's frames (it is taken
// before level and fade, at full level).
std::vector<qint64> sawFramesFed(InternalMixReader& reader)
{
    std::vector<qint64> frames;
    for (QAudioBuffer block = reader.next(); block.isValid(); block = reader.next()) {
        const auto* samples = block.constData<float>();
        for (qint64 f = 0; f < block.frameCount(); ++f) {
            if (const auto frame = sawFrameOf(samples[2 * f], samples[2 * f + 1]))
                frames.push_back(*frame);
        }
    }
    return frames;
}

// What the air played, frame by frame: the saw's frames, as far as they
// are loud enough to tell.
std::vector<qint64> sawFramesHeard(const Rig& rig)
{
    std::vector<qint64> frames;
    for (size_t f = 0; f < rig.left.size(); ++f) {
        if (const auto frame = sawFrameOf(rig.left[f], rig.right[f]))
            frames.push_back(*frame);
    }
    return frames;
}

// Where the frames fed stop following each other: at most `jumps` places.
QList<qsizetype> breaksIn(const std::vector<qint64>& frames)
{
    QList<qsizetype> breaks;
    for (size_t f = 1; f < frames.size(); ++f) {
        if (!follows(frames[f - 1], frames[f]))
            breaks << qsizetype(f);
    }
    return breaks;
}

}  // namespace

// The mixer when its output is held up between choosing where a piece may
// begin and writing it, so that by then it has played further into what it
// had queued (a busy machine holding the air's thread): it refuses the
// piece, and the mixer makes it again from where it can still replace. A
// command is then heard from there, as a command that came that much
// later: what was heard of the track is neither heard again nor lost, what
// the lane sounded fades where it gives way, a start or a seek is heard
// from its first frame, and the internal mix has every frame the air
// played, once.
class AirMixerRefusalsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void aCommandHeardLateIsHeardWhereTheOutputGotTo_data();
    void aCommandHeardLateIsHeardWhereTheOutputGotTo();
    void aPauseHeardLateGoesOnWhereItWasHeard();
    void aSeekHeardLateLandsOnItsPlace();
    void aStartHeardLateLosesNothingOfItsStart();
    void aSeekThatEndsInTheRefusedPieceFeedsWhatTheAirPlays_data();
    void aSeekThatEndsInTheRefusedPieceFeedsWhatTheAirPlays();

private:
    // A rig whose output holds a stream's worth and replaces from the
    // margin, playing the track on lane 0 for `playMs`, its internal mix
    // going to `feed`.
    void startPlaying(Rig& rig, const std::shared_ptr<InternalMixFeed>& feed, int playMs);
    // The first frame from `from` on whose level is not the track's own.
    static qint64 levelChangesAt(const Rig& rig, qint64 from);
    // Whether every frame heard in [from, to) follows the one before.
    static void verifyFollows(const Rig& rig, qint64 from, qint64 to, const char* what);

    QString m_folder;
    QString m_track;
};

void AirMixerRefusalsTest::initTestCase()
{
    m_folder = TestEnvironment::makeFolder(QStringLiteral("airmixerrefusals"));
    m_track = m_folder + QStringLiteral("/saw.wav");
    QString error;
    QVERIFY2(PcmWaveFile::write(m_track, trackAt, trackSeconds * rate, rate, 2, &error), qPrintable(error));
}

void AirMixerRefusalsTest::startPlaying(Rig& rig, const std::shared_ptr<InternalMixFeed>& feed, int playMs)
{
    rig.queueFrames = queueFrames;
    rig.marginFrames = marginFrames;
    rig.mixer.feedInternalMix(0, feed);
    rig.mixer.load(0, urlOf(m_track), AirMixer::nextSerial(), AirMixer::nextSerial());
    QVERIFY(rig.waitFor(AirReport::Kind::Opened, 0));
    rig.mixer.play(0);
    rig.pull(rate * playMs / 1000);
}

qint64 AirMixerRefusalsTest::levelChangesAt(const Rig& rig, qint64 from)
{
    qint64 at = from;
    while (at < qint64(rig.right.size()) && std::abs(rig.right[size_t(at)] - steadyLevel) < 0.005)
        ++at;
    return at;
}

void AirMixerRefusalsTest::verifyFollows(const Rig& rig, qint64 from, qint64 to, const char* what)
{
    std::optional<qint64> before;
    for (qint64 f = from; f < to; ++f) {
        const auto frame = sawFrameOf(rig.left[size_t(f)], rig.right[size_t(f)]);
        QVERIFY2(frame, qPrintable(QStringLiteral("%1: nothing heard %2 ms in").arg(QLatin1String(what)).arg(f * 1000 / rate)));
        QVERIFY2(!before || follows(*before, *frame),
                 qPrintable(QStringLiteral("%1: %2 ms in, frame %3 of the saw came after %4")
                                .arg(QLatin1String(what))
                                .arg(f * 1000 / rate)
                                .arg(*frame)
                                .arg(*before)));
        before = frame;
    }
}

void AirMixerRefusalsTest::aCommandHeardLateIsHeardWhereTheOutputGotTo_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<qint64>("heldFrames");
    // How many times the piece is held up: made again, it may be held up
    // once more.
    QTest::addColumn<int>("holds");
    QTest::addColumn<double>("levelAfter");
    // Whether the lane goes on playing after the command.
    QTest::addColumn<bool>("playsOn");
    // Held up past the margin, with part of the queue still to replace:
    // the command is heard from there, with its fade.
    constexpr qint64 pastTheMargin = rate * 60 / 1000;
    QTest::newRow("pause") << "pause" << pastTheMargin << 1 << 0.0 << false;
    QTest::newRow("stop") << "stop" << pastTheMargin << 1 << 0.0 << false;
    QTest::newRow("a quarter of the level") << "level" << pastTheMargin << 1 << 0.125 << true;
    QTest::newRow("a fade to a fifth over 40 ms") << "fade" << pastTheMargin << 1 << 0.1 << true;
    QTest::newRow("a fade to silence of no length") << "silence" << pastTheMargin << 1 << 0.0 << false;
    constexpr qint64 twiceOver = rate * 30 / 1000;
    QTest::newRow("pause, held up twice") << "pause" << twiceOver << 2 << 0.0 << false;
    QTest::newRow("stop, held up twice") << "stop" << twiceOver << 2 << 0.0 << false;
    QTest::newRow("a fade, held up twice") << "fade" << twiceOver << 2 << 0.1 << true;
    // Held up for all the queue: the command comes after it, as when
    // nothing can be replaced.
    QTest::newRow("pause, held up for all the queue") << "pause" << queueFrames << 1 << 0.0 << false;
    QTest::newRow("a quarter of the level, held up for all the queue") << "level" << queueFrames << 1 << 0.125 << true;
}

// The output played on while the piece was on its way: the command is
// heard from where it can still replace, not earlier, and what was heard
// up to there is the track frame after frame; from there the level goes
// where the command takes it without a step, the track going on frame
// after frame while it sounds. The internal mix has what the air played,
// every frame once.
void AirMixerRefusalsTest::aCommandHeardLateIsHeardWhereTheOutputGotTo()
{
    QFETCH(QString, command);
    QFETCH(qint64, heldFrames);
    QFETCH(int, holds);
    QFETCH(double, levelAfter);
    QFETCH(bool, playsOn);
    Rig rig;
    auto feed = std::make_shared<InternalMixFeed>();
    InternalMixReader internalMix(feed);
    startPlaying(rig, feed, 500);
    const qint64 commandAt = qint64(rig.left.size());
    rig.heldReplacements = holds;
    rig.replacementHoldFrames = heldFrames;
    rig.beforeNextBlock = [&rig, command] {
        if (command == QLatin1String("pause"))
            rig.mixer.pause(0);
        else if (command == QLatin1String("stop"))
            rig.mixer.stop(0, AirMixer::nextSerial());
        else if (command == QLatin1String("level"))
            rig.mixer.setLevel(0, 0.25f);
        else if (command == QLatin1String("fade"))
            rig.mixer.fade(0, 0.2, 40, false);
        else
            rig.mixer.fade(0, 0.0, 0, true);
    };
    rig.pull(rate / 2);
    QCOMPARE(rig.refusals, holds);

    const qint64 changedAt = levelChangesAt(rig, commandAt);
    const qint64 end = qint64(rig.left.size());
    const qint64 allHeld = holds * heldFrames;
    QVERIFY2(changedAt >= commandAt + allHeld && changedAt <= commandAt + allHeld + marginFrames + 3 * blockFrames,
             qPrintable(QStringLiteral("heard %1 ms after the command, held up for %2 ms")
                            .arg((changedAt - commandAt) * 1000 / rate)
                            .arg(heldFrames * 1000 / rate)));
    verifyFollows(rig, commandAt, changedAt, "before the command");
    const bool nothingToReplace = heldFrames >= queueFrames;
    float steepest = 0.0f;
    for (qint64 f = changedAt; f < end; ++f)
        steepest = std::max(steepest, std::abs(rig.right[size_t(f)] - rig.right[size_t(f - 1)]));
    QVERIFY2(nothingToReplace || steepest < 0.05f,
             qPrintable(QStringLiteral("the level stepped by %1 where the command was heard").arg(steepest)));
    const double after = rig.right[size_t(end - 1)];
    QVERIFY2(std::abs(after - levelAfter) < 0.01, qPrintable(QStringLiteral("the level ended at %1").arg(after)));
    if (playsOn)
        verifyFollows(rig, changedAt, end, "after the command");

    // The internal mix: the track frame after frame up to where the air
    // stopped it, or on as it plays on, nothing twice.
    const std::vector<qint64> fed = sawFramesFed(internalMix);
    QVERIFY(qint64(fed.size()) > rate / 4);
    QVERIFY2(breaksIn(fed).isEmpty(), qPrintable(QStringLiteral("the internal mix breaks at frames %1 of %2")
                                                     .arg(QString::number(breaksIn(fed).value(0)))
                                                     .arg(fed.size())));
    if (!playsOn) {
        const auto lastHeard = sawFrameOf(rig.left[size_t(changedAt - 1)], rig.right[size_t(changedAt - 1)]);
        QVERIFY(lastHeard);
        const qint64 lastFedStep = sawStep(*lastHeard, fed.back());
        // Each read of the saw may be a frame out.
        QVERIFY2(lastFedStep >= -2 && lastFedStep <= fadeFrames + 2,
                 qPrintable(QStringLiteral("the internal mix ended %1 frames from the last heard at full level")
                                .arg(lastFedStep)));
    }
    QCOMPARE(internalMix.takeLostMs(), 0);
}

// Played again after a pause that was heard late, the track goes on from
// where it was last heard at full level (the few frames its fade took are
// heard again, rising), and the internal mix has it all once.
void AirMixerRefusalsTest::aPauseHeardLateGoesOnWhereItWasHeard()
{
    Rig rig;
    auto feed = std::make_shared<InternalMixFeed>();
    InternalMixReader internalMix(feed);
    startPlaying(rig, feed, 500);
    const qint64 pausedAt = qint64(rig.left.size());
    rig.heldReplacements = 1;
    rig.replacementHoldFrames = rate * 60 / 1000;
    rig.beforeNextBlock = [&rig] { rig.mixer.pause(0); };
    rig.pull(rate * 3 / 10);
    QVERIFY(rig.refusals > 0);
    const qint64 resumedAt = qint64(rig.left.size());
    rig.beforeNextBlock = [&rig] { rig.mixer.play(0); };
    rig.pull(rate / 2);

    const qint64 fadedAt = levelChangesAt(rig, pausedAt);
    verifyFollows(rig, pausedAt, fadedAt, "before the pause");
    qint64 back = resumedAt;
    while (back < qint64(rig.left.size()) && std::abs(rig.right[size_t(back)] - steadyLevel) > 0.005)
        ++back;
    QVERIFY(back < qint64(rig.left.size()));
    const auto paused = sawFrameOf(rig.left[size_t(fadedAt - 1)], rig.right[size_t(fadedAt - 1)]);
    const auto resumed = sawFrameOf(rig.left[size_t(back)], rig.right[size_t(back)]);
    QVERIFY(paused && resumed);
    const qint64 step = sawStep(*paused, *resumed);
    // Full level is told to within a hundredth: the fade's first frames
    // and the rise's last few pass for it.
    QVERIFY2(step >= fadeFrames - 8 && step <= fadeFrames + 2, qPrintable(QStringLiteral("last heard at frame %1 of the saw, went on at %2")
                                                              .arg(*paused)
                                                              .arg(*resumed)));
    verifyFollows(rig, back, qint64(rig.left.size()), "after the pause");
    const std::vector<qint64> fed = sawFramesFed(internalMix);
    QVERIFY2(breaksIn(fed).isEmpty(), qPrintable(QStringLiteral("the internal mix breaks at %1").arg(breaksIn(fed).value(0))));
    QCOMPARE(internalMix.takeLostMs(), 0);
}

// A seek heard late: the track is heard frame after frame until where the
// output got to, and from there at the sought place, from its first frame
// (give or take the fade the old place makes); the internal mix goes from
// the one to the other where the air does.
void AirMixerRefusalsTest::aSeekHeardLateLandsOnItsPlace()
{
    constexpr qint64 targetMs = 3100;
    const qint64 target = targetMs * rate / 1000 % sawFrames;
    Rig rig;
    auto feed = std::make_shared<InternalMixFeed>();
    InternalMixReader internalMix(feed);
    startPlaying(rig, feed, 500);
    const qint64 commandAt = qint64(rig.left.size());
    rig.heldReplacements = 1;
    rig.replacementHoldFrames = rate * 60 / 1000;
    rig.beforeNextBlock = [&rig] { rig.mixer.seek(0, targetMs, AirMixer::nextSerial()); };
    rig.pull(rate / 2);
    QVERIFY(rig.refusals > 0);

    const qint64 changedAt = levelChangesAt(rig, commandAt);
    QVERIFY2(changedAt >= commandAt + rate * 60 / 1000,
             qPrintable(QStringLiteral("heard %1 ms after the seek").arg((changedAt - commandAt) * 1000 / rate)));
    verifyFollows(rig, commandAt, changedAt, "before the seek");
    const auto left = sawFrameOf(rig.left[size_t(changedAt - 1)], rig.right[size_t(changedAt - 1)]);
    QVERIFY(left);
    // The sought place once what the old one sounded has faded, never on
    // top of that fade: from its first frame, rising to full level over as
    // many frames as the fade.
    qint64 landed = changedAt;
    while (landed < qint64(rig.left.size()) && std::abs(rig.right[size_t(landed)] - steadyLevel) > 0.005) {
        QVERIFY2(rig.right[size_t(landed)] < steadyLevel,
                 qPrintable(QStringLiteral("%1 times the level %2 ms after the seek was heard")
                                .arg(rig.right[size_t(landed)] / steadyLevel)
                                .arg((landed - commandAt) * 1000 / rate)));
        ++landed;
    }
    QVERIFY(landed < qint64(rig.left.size()));
    const auto at = sawFrameOf(rig.left[size_t(landed)], rig.right[size_t(landed)]);
    QVERIFY(at);
    const qint64 intoPlace = sawStep(target, *at);
    QVERIFY2(intoPlace >= fadeFrames - 8 && intoPlace <= fadeFrames + 2,
             qPrintable(QStringLiteral("the sought place was heard at full level from its frame %1").arg(intoPlace)));
    verifyFollows(rig, landed, qint64(rig.left.size()), "after the seek");

    const std::vector<qint64> fed = sawFramesFed(internalMix);
    const QList<qsizetype> breaks = breaksIn(fed);
    QVERIFY2(breaks.size() == 1, qPrintable(QStringLiteral("the internal mix breaks %1 times").arg(breaks.size())));
    const qint64 fedBefore = fed[size_t(breaks.first() - 1)];
    QVERIFY2(std::abs(sawStep(*left, fedBefore)) <= fadeFrames + 2,
             qPrintable(QStringLiteral("the internal mix left the old place at %1, the air at %2").arg(fedBefore).arg(*left)));
    // It rises there as the air does: the first tenth of the rise is too
    // quiet to tell the saw.
    const qint64 fedInto = sawStep(target, fed[size_t(breaks.first())]);
    QVERIFY2(fedInto >= -2 && fedInto <= fadeFrames / 10 + 2,
             qPrintable(QStringLiteral("the internal mix came to the sought place at its frame %1").arg(fedInto)));
    QCOMPARE(internalMix.takeLostMs(), 0);
}

// Play on a lane at rest, heard late: the track starts where the output
// got to, from its very first frame.
void AirMixerRefusalsTest::aStartHeardLateLosesNothingOfItsStart()
{
    Rig rig;
    rig.queueFrames = queueFrames;
    rig.marginFrames = marginFrames;
    rig.mixer.load(0, urlOf(m_track), AirMixer::nextSerial(), AirMixer::nextSerial());
    QVERIFY(rig.waitFor(AirReport::Kind::Opened, 0));
    rig.pull(rate / 2);
    // The decoder has run ahead meanwhile: the lane has all it waits for.
    const qint64 playAt = qint64(rig.left.size());
    rig.heldReplacements = 1;
    rig.replacementHoldFrames = rate * 60 / 1000;
    rig.beforeNextBlock = [&rig] { rig.mixer.play(0); };
    rig.pull(rate / 2);
    QVERIFY(rig.refusals > 0);
    const auto first = std::find_if(rig.right.begin() + playAt, rig.right.end(), [](float s) { return s != 0.0f; });
    QVERIFY(first != rig.right.end());
    const qint64 heardAt = qint64(first - rig.right.begin());
    QVERIFY2(heardAt >= playAt + rate * 60 / 1000,
             qPrintable(QStringLiteral("heard %1 ms after Play").arg((heardAt - playAt) * 1000 / rate)));
    const auto start = sawFrameOf(rig.left[size_t(heardAt)], rig.right[size_t(heardAt)]);
    QVERIFY2(start && *start <= 2, qPrintable(QStringLiteral("the track started at its frame %1").arg(start.value_or(-1))));
    verifyFollows(rig, heardAt, qint64(rig.left.size()), "after the start");
}

void AirMixerRefusalsTest::aSeekThatEndsInTheRefusedPieceFeedsWhatTheAirPlays_data()
{
    QTest::addColumn<qint64>("heldFrames");
    QTest::addColumn<int>("holds");
    QTest::newRow("held up once") << qint64(rate * 30 / 1000) << 1;
    QTest::newRow("held up twice") << qint64(rate * 20 / 1000) << 2;
}

// A seek to just before the track's end, heard late: the refused piece had
// the sought place play to the end, which the decks were told of, so it
// cannot be made again. The air plays the old place up to where the output
// got to and the sought place as mixed from there, to its end; the
// internal mix has just that, frame for frame, its one break where the
// air's is.
void AirMixerRefusalsTest::aSeekThatEndsInTheRefusedPieceFeedsWhatTheAirPlays()
{
    QFETCH(qint64, heldFrames);
    QFETCH(int, holds);
    // Less than the refused piece holds after where the seek is first
    // heard, more than the output plays meanwhile.
    constexpr qint64 targetMs = trackSeconds * 1000 - 70;
    Rig rig;
    auto feed = std::make_shared<InternalMixFeed>();
    InternalMixReader internalMix(feed);
    startPlaying(rig, feed, 500);
    rig.heldReplacements = holds;
    rig.replacementHoldFrames = heldFrames;
    bool decoded = false;
    rig.beforeNextBlock = [&rig, &decoded] {
        rig.mixer.seek(0, targetMs, AirMixer::nextSerial());
        // The sought place is decoded to the end before the piece is
        // mixed, so it ends in that piece (a hang guard only).
        decoded = QTest::qWaitFor([&rig] { return rig.mixer.laneHasAudio(0, rate); }, 30000);
    };
    rig.pull(rate / 2);
    QVERIFY(decoded);
    QCOMPARE(rig.refusals, holds);
    QVERIFY(rig.find(AirReport::Kind::Ended, 0));

    const std::vector<qint64> heard = sawFramesHeard(rig);
    const QList<qsizetype> heardBreaks = breaksIn(heard);
    QCOMPARE(heardBreaks.size(), 1);
    const qsizetype heardBreak = heardBreaks.first();
    // The air went on at the sought place some way into it, where the
    // output had got to.
    const qint64 target = targetMs * rate / 1000 % sawFrames;
    QVERIFY2(sawStep(target, heard[size_t(heardBreak)]) > fadeFrames + 2,
             qPrintable(QStringLiteral("the air went on at frame %1 of the sought place")
                            .arg(sawStep(target, heard[size_t(heardBreak)]))));

    const std::vector<qint64> fed = sawFramesFed(internalMix);
    const QList<qsizetype> fedBreaks = breaksIn(fed);
    QVERIFY2(fedBreaks.size() == 1, qPrintable(QStringLiteral("the internal mix breaks %1 times").arg(fedBreaks.size())));
    const qsizetype fedBreak = fedBreaks.first();
    const auto near = [](qint64 fedFrame, qint64 heardFrame) { return std::abs(sawStep(heardFrame, fedFrame)) <= 2; };
    QVERIFY2(std::abs(fedBreak - heardBreak) <= 2 && near(fed[size_t(fedBreak - 1)], heard[size_t(heardBreak - 1)])
                 && near(fed[size_t(fedBreak)], heard[size_t(heardBreak)]),
             qPrintable(QStringLiteral("the internal mix went from frame %1 to %2 of the saw after %3 frames, "
                                       "the air from %4 to %5 after %6")
                            .arg(fed[size_t(fedBreak - 1)])
                            .arg(fed[size_t(fedBreak)])
                            .arg(fedBreak)
                            .arg(heard[size_t(heardBreak - 1)])
                            .arg(heard[size_t(heardBreak)])
                            .arg(heardBreak)));
    QVERIFY2(std::abs(qint64(fed.size()) - qint64(heard.size())) <= 2 && near(fed.back(), heard.back()),
             qPrintable(QStringLiteral("the internal mix has %1 frames up to frame %2 of the saw, the air %3 up to %4")
                            .arg(fed.size())
                            .arg(fed.back())
                            .arg(heard.size())
                            .arg(heard.back())));
    QCOMPARE(internalMix.takeLostMs(), 0);
}

OV_TEST_MAIN(AirMixerRefusalsTest)
#include "tst_airmixerrefusals.moc"
