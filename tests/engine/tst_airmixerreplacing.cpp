#include "AirMixer.h"
#include "AudioFixtures.h"
#include "InternalMixFeed.h"
#include "MixerRig.h"
#include "PcmWaveFile.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "TricklingWaveFifo.h"

#include <QTest>

#include <algorithm>
#include <cmath>

using MixerRig::blockFrames;
using MixerRig::cueOf;
using MixerRig::rate;
using MixerRig::Rig;
using MixerRig::urlOf;

namespace {

// The output holds what a stream holds, and may replace all of it but its
// first 25 ms.
constexpr qint64 queueFrames = rate * 120 / 1000;
constexpr qint64 marginFrames = rate * 25 / 1000;
constexpr qint64 fadeFrames = rate * AirMixer::takeBackFadeMs / 1000;

// A saw that climbs through -0.9..0.9 once a second: each sample tells
// where in the second of its source it lies.
constexpr double sawLow = -0.9;
constexpr double sawSpan = 1.8;

double sawAt(double seconds)
{
    return sawLow + sawSpan * (seconds - std::floor(seconds));
}

// The frame of its second that a sample of the saw comes from.
qint64 sawFrameOf(float sample)
{
    return std::llround((double(sample) - sawLow) / sawSpan * rate);
}

// How many frames of the saw lie from `previous` to `next`, across the
// turn of a second too: 1 when one follows the other (give or take the
// rounding to 16 bits).
qint64 sawStep(float previous, float next)
{
    const qint64 step = (sawFrameOf(next) - sawFrameOf(previous) + rate) % rate;
    return step > rate / 2 ? step - rate : step;
}

bool followsInSaw(float previous, float next)
{
    const qint64 step = sawStep(previous, next);
    return step >= 0 && step <= 3;
}

// A source that holds one level from its first sample to its last: every
// frame the mix has of it below that level is one a fade or a ramp made,
// and any above it holds the source twice.
constexpr double steadyLevel = 0.5;
constexpr float silent = 1e-6f;

bool isPartial(float sample)
{
    return sample > silent && sample < float(steadyLevel) - silent;
}

// How the steady source went and came back in `samples` (one channel):
// the frames heard between silence and its level, the frames that rose
// into its level just before it was reached the last time (the return's
// ramp, one frame after another a little louder), the steepest step
// between two frames, and the loudest frame.
struct Returns
{
    qint64 partialFrames = 0;
    qint64 lastRiseFrames = 0;
    float steepestStep = 0.0f;
    float loudest = 0.0f;

    explicit Returns(const std::vector<float>& samples)
    {
        qint64 lastReached = -1;
        for (size_t f = 0; f < samples.size(); ++f) {
            partialFrames += isPartial(samples[f]) ? 1 : 0;
            loudest = std::max(loudest, samples[f]);
            if (f > 0) {
                steepestStep = std::max(steepestStep, std::abs(samples[f] - samples[f - 1]));
                if (isPartial(samples[f - 1]) && !isPartial(samples[f]) && samples[f] > silent)
                    lastReached = qint64(f);
            }
        }
        for (qint64 f = lastReached - 1;
             f >= 0 && isPartial(samples[size_t(f)]) && samples[size_t(f)] < samples[size_t(f + 1)] - silent; --f)
            ++lastRiseFrames;
    }
};

}  // namespace

// The mixer when its output can replace what it has queued: a command is
// heard from the first frame the output may still replace, the lane's
// sound fading out there over a few milliseconds, and what the lane had
// mixed past that point is neither heard nor lost; what comes back rises
// from silence over as long, after the fade, never on top of it; nothing
// from before an event of the air (a junction) is taken back.
class AirMixerReplacingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void aCommandIsHeardFromTheMargin_data();
    void aCommandIsHeardFromTheMargin();
    void aPausedLaneGoesOnFromWhereItStopped();
    void aLaneThatStartsIsHeardFromTheMargin();
    void nothingBeforeAJunctionIsTakenBack();
    void commandsOfOneBatchTogether_data();
    void commandsOfOneBatchTogether();
    void aTrackWaitingForItsCueKeepsItsEnd_data();
    void aTrackWaitingForItsCueKeepsItsEnd();
    void whatComesBackRisesAfterWhatWent_data();
    void whatComesBackRisesAfterWhatWent();
    void aLaneThatRanDryComesBackRising();
    void aLaneWaitingForItsFileLeavesTheQueueAlone_data();
    void aLaneWaitingForItsFileLeavesTheQueueAlone();

private:
    // A rig whose output holds a stream's worth and replaces from the
    // margin, playing `path` on lane 0 for `playMs`.
    static void startPlaying(Rig& rig, const QString& path, int playMs);

    QString m_folder;
    QString m_tone;
    QString m_saw;
    QString m_level;
};

void AirMixerReplacingTest::initTestCase()
{
    m_folder = TestEnvironment::makeFolder(QStringLiteral("airmixerreplacing"));
    m_tone = AudioFixtures::tone(m_folder + QStringLiteral("/steady.wav"), 440, 5.0, 0.5);
    QVERIFY(!m_tone.isEmpty());
    m_saw = m_folder + QStringLiteral("/saw.wav");
    QString error;
    QVERIFY2(PcmWaveFile::write(m_saw, sawAt, 5 * rate, rate, 2, &error), qPrintable(error));
    m_level = m_folder + QStringLiteral("/level.wav");
    QVERIFY2(PcmWaveFile::write(m_level, [](double) { return steadyLevel; }, 5 * rate, rate, 2, &error),
             qPrintable(error));
}

void AirMixerReplacingTest::startPlaying(Rig& rig, const QString& path, int playMs)
{
    rig.queueFrames = queueFrames;
    rig.marginFrames = marginFrames;
    rig.mixer.load(0, urlOf(path), AirMixer::nextSerial(), AirMixer::nextSerial());
    QVERIFY(rig.waitFor(AirReport::Kind::Opened, 0));
    rig.mixer.play(0);
    rig.pull(rate * playMs / 1000);
}

void AirMixerReplacingTest::aCommandIsHeardFromTheMargin_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<qint64>("margin");
    QTest::addColumn<double>("levelAfter");
    QTest::newRow("pause") << "pause" << marginFrames << 0.0;
    QTest::newRow("stop") << "stop" << marginFrames << 0.0;
    QTest::newRow("a quarter of the level") << "level" << marginFrames << 0.125;
    QTest::newRow("a fade to silence of no length") << "fade" << marginFrames << 0.0;
    // An output that can replace nothing hears the command behind all it
    // holds.
    QTest::newRow("pause, nothing replaceable") << "pause" << queueFrames << 0.0;
}

// What the output had queued from the margin on is replaced: the tone
// falls (or goes) there, with a fade of a few milliseconds; before it,
// nothing changes.
void AirMixerReplacingTest::aCommandIsHeardFromTheMargin()
{
    QFETCH(QString, command);
    QFETCH(qint64, margin);
    QFETCH(double, levelAfter);
    Rig rig;
    startPlaying(rig, m_tone, 500);
    rig.marginFrames = margin;
    const qint64 commandAt = qint64(rig.left.size());
    rig.beforeNextBlock = [&rig, command] {
        if (command == QLatin1String("pause"))
            rig.mixer.pause(0);
        else if (command == QLatin1String("stop"))
            rig.mixer.stop(0, AirMixer::nextSerial());
        else if (command == QLatin1String("level"))
            rig.mixer.setLevel(0, 0.25f);
        else
            rig.mixer.fade(0, 0.0, 0, true);
    };
    rig.pull(rate / 2);

    // The command's block comes 10 ms after the last one played; the
    // output then holds up to a block more than its queue.
    const qint64 changeAt = commandAt + blockFrames + margin;
    const qint64 settled = changeAt + blockFrames + fadeFrames + rate / 100;
    QVERIFY2(rig.peak(commandAt, changeAt - blockFrames - commandAt) > 0.45,
             qPrintable(QStringLiteral("the tone fell before the margin: %1").arg(rig.peak(commandAt, changeAt - commandAt))));
    const double after = rig.peak(settled, rate / 5);
    QVERIFY2(std::abs(after - levelAfter) < 0.01,
             qPrintable(QStringLiteral("%1 from %2 ms after the command").arg(after).arg((settled - commandAt) * 1000 / rate)));
    // No click where the output replaced what it held (without that, a
    // pause cuts as it always did): no step between two samples larger than
    // the tone's own.
    for (qint64 f = commandAt + 1; margin < queueFrames && f < qint64(rig.left.size()); ++f) {
        const float step = std::abs(rig.left[size_t(f)] - rig.left[size_t(f - 1)]);
        QVERIFY2(step < 0.05f, qPrintable(QStringLiteral("a step of %1 at %2 ms after the command")
                                             .arg(step)
                                             .arg((f - commandAt) * 1000 / rate)));
    }
}

// A pause takes back what the lane had queued; played again, the lane goes
// on from the frame where it was no longer heard. The internal mix has
// every frame of the source once, in order: none taken back is in it.
void AirMixerReplacingTest::aPausedLaneGoesOnFromWhereItStopped()
{
    Rig rig;
    auto feed = std::make_shared<InternalMixFeed>();
    InternalMixReader internalMix(feed);
    rig.mixer.feedInternalMix(0, feed);
    startPlaying(rig, m_saw, 700);
    const qint64 pausedAt = qint64(rig.left.size());
    rig.beforeNextBlock = [&rig] { rig.mixer.pause(0); };
    rig.pull(rate * 3 / 10);
    const qint64 resumedAt = qint64(rig.left.size());
    rig.beforeNextBlock = [&rig] { rig.mixer.play(0); };
    rig.pull(rate * 7 / 10);

    // The saw as heard: it stops (fading over the take-back's few
    // milliseconds) and starts again where its last full sample left off.
    qint64 lastFull = pausedAt;
    while (lastFull + 1 < resumedAt && followsInSaw(rig.left[size_t(lastFull)], rig.left[size_t(lastFull + 1)]))
        ++lastFull;
    QVERIFY2(lastFull > pausedAt + marginFrames && lastFull < pausedAt + marginFrames + 2 * blockFrames,
             qPrintable(QStringLiteral("the saw ran on %1 ms past the pause").arg((lastFull - pausedAt) * 1000 / rate)));
    QCOMPARE(rig.peak(lastFull + fadeFrames + 2, resumedAt - lastFull - fadeFrames - 2), 0.0);
    qint64 resumed = resumedAt;
    while (resumed < qint64(rig.left.size()) && rig.left[size_t(resumed)] == 0.0f)
        ++resumed;
    // It comes back rising over the take-back's fade, at full level from
    // there, where the saw has moved on by as much from where it went on.
    const qint64 fullAgain = resumed + fadeFrames;
    QVERIFY(fullAgain < qint64(rig.left.size()));
    // The last full sample may lie a few frames into the fade, where the saw
    // is near nought and the fade changes it little.
    const qint64 step = sawStep(rig.left[size_t(lastFull)], rig.left[size_t(fullAgain)]) - fadeFrames;
    QVERIFY2(step >= -fadeFrames && step <= 3, qPrintable(QStringLiteral("stopped at frame %1 of the second, went on at %2")
                                                              .arg(sawFrameOf(rig.left[size_t(lastFull)]))
                                                              .arg(sawFrameOf(rig.left[size_t(fullAgain)]) - fadeFrames)));

    // The internal mix: one saw, frame after frame, nothing twice.
    std::vector<float> fed;
    for (QAudioBuffer block = internalMix.next(); block.isValid(); block = internalMix.next()) {
        const auto* samples = block.constData<float>();
        for (qint64 f = 0; f < block.frameCount(); ++f)
            fed.push_back(samples[f * block.format().channelCount()]);
    }
    QVERIFY2(qint64(fed.size()) > rate, qPrintable(QString::number(fed.size())));
    for (size_t f = 1; f < fed.size(); ++f) {
        QVERIFY2(followsInSaw(fed[f - 1], fed[f]), qPrintable(QStringLiteral("frame %1 of the internal mix: %2 after %3")
                                                                  .arg(f)
                                                                  .arg(sawFrameOf(fed[f]))
                                                                  .arg(sawFrameOf(fed[f - 1]))));
    }
    QCOMPARE(internalMix.takeLostMs(), 0);
}

// Play on a lane at rest starts it from the first frame the output may
// replace, once it has its audio, not behind what is queued.
void AirMixerReplacingTest::aLaneThatStartsIsHeardFromTheMargin()
{
    Rig rig;
    rig.queueFrames = queueFrames;
    rig.marginFrames = marginFrames;
    rig.mixer.load(0, urlOf(m_tone), AirMixer::nextSerial(), AirMixer::nextSerial());
    QVERIFY(rig.waitFor(AirReport::Kind::Opened, 0));
    rig.pull(rate / 2);
    // The decoder has run ahead meanwhile: the lane has all it waits for.
    const qint64 playAt = qint64(rig.left.size());
    rig.beforeNextBlock = [&rig] { rig.mixer.play(0); };
    rig.pull(rate / 2);
    const auto first = std::find_if(rig.left.begin() + playAt, rig.left.end(), [](float s) { return s != 0.0f; });
    QVERIFY(first != rig.left.end());
    const qint64 heardAt = qint64(first - rig.left.begin());
    QVERIFY2(heardAt >= playAt + marginFrames && heardAt <= playAt + marginFrames + 2 * blockFrames,
             qPrintable(QStringLiteral("heard %1 ms after Play").arg((heardAt - playAt) * 1000 / rate)));
}

// A junction mixed and not yet played is kept: the row before it is heard
// to its end, and a pause given then is heard from the junction on.
void AirMixerReplacingTest::nothingBeforeAJunctionIsTakenBack()
{
    const QString shortTone = AudioFixtures::tone(m_folder + QStringLiteral("/short.wav"), 440, 0.3, 0.5);
    const QString next = AudioFixtures::tone(m_folder + QStringLiteral("/next.wav"), 660, 2.0, 0.5);
    QVERIFY(!shortTone.isEmpty() && !next.isEmpty());
    Rig rig;
    rig.queueFrames = queueFrames;
    rig.marginFrames = marginFrames;
    rig.mixer.load(0, urlOf(shortTone), AirMixer::nextSerial(), AirMixer::nextSerial());
    QVERIFY(rig.waitFor(AirReport::Kind::Opened, 0));
    rig.mixer.setCue(0, cueOf(9, urlOf(next)), AirMixer::nextSerial(), AirMixer::nextSerial());
    QVERIFY(QTest::qWaitFor([&] { rig.settle(); return rig.mixer.isCueReady(); }, 5000));
    rig.mixer.play(0);
    // The junction is 300 ms into the sound: pause as soon as it is mixed,
    // while the output still holds it.
    while (!rig.find(AirReport::Kind::CueTaken, 0) && qint64(rig.left.size()) < rate)
        rig.pull(blockFrames);
    QVERIFY2(rig.find(AirReport::Kind::CueTaken, 0), "the junction was not mixed");
    const qint64 pausedAt = qint64(rig.left.size());
    rig.beforeNextBlock = [&rig] { rig.mixer.pause(0); };
    rig.pull(rate / 2);

    const auto firstSound = std::find_if(rig.left.begin(), rig.left.end(), [](float s) { return s != 0.0f; });
    const qint64 junction = qint64(firstSound - rig.left.begin()) + rate * 3 / 10;
    QVERIFY2(pausedAt + marginFrames < junction, "the junction was played before the pause could take it back");
    QVERIFY2(rig.peak(junction - rate / 10, rate / 10) > 0.45, "the row before the junction was cut short");
    QCOMPARE(rig.peak(junction + blockFrames + fadeFrames + 2, rate / 5), 0.0);
}

void AirMixerReplacingTest::commandsOfOneBatchTogether_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<double>("levelAfter");
    QTest::newRow("pause") << QStringList{"pause"} << 0.0;
    QTest::newRow("a level, then pause") << QStringList{"level", "pause"} << 0.0;
    QTest::newRow("a level, then stop") << QStringList{"level", "stop"} << 0.0;
    QTest::newRow("a fade, then pause") << QStringList{"fade", "pause"} << 0.0;
    QTest::newRow("pause, then play") << QStringList{"pause", "play"} << 0.5;
}

// Commands given within one block (a fader moved as Pause is pressed, a
// remote client's) take effect together from the same frame: the lane's
// sound still fades out where it stops, and a lane played again at once
// comes back rising after what faded, never on top of it.
void AirMixerReplacingTest::commandsOfOneBatchTogether()
{
    QFETCH(QStringList, commands);
    QFETCH(double, levelAfter);
    Rig rig;
    startPlaying(rig, m_tone, 500);
    const qint64 commandAt = qint64(rig.left.size());
    rig.beforeNextBlock = [&rig, commands] {
        for (const QString& command : commands) {
            if (command == QLatin1String("level"))
                rig.mixer.setLevel(0, 0.9f);
            else if (command == QLatin1String("fade"))
                rig.mixer.fade(0, 0.8, 1000, false);
            else if (command == QLatin1String("pause"))
                rig.mixer.pause(0);
            else if (command == QLatin1String("play"))
                rig.mixer.play(0);
            else
                rig.mixer.stop(0, AirMixer::nextSerial());
        }
    };
    rig.pull(rate / 2);
    // The lane's sound fades where it was taken back; one played again at
    // once rises from that silence. (Where nothing could be taken back -
    // a decoder held up on a busy machine - the two run after what is
    // queued and the lane plays on without a break.)
    float steepest = 0.0f;
    qint64 steepestAt = 0;
    for (qint64 f = commandAt + 1; f < qint64(rig.left.size()); ++f) {
        const float step = std::abs(rig.left[size_t(f)] - rig.left[size_t(f - 1)]);
        if (step > steepest) {
            steepest = step;
            steepestAt = f;
        }
    }
    QVERIFY2(steepest < 0.05f, qPrintable(QStringLiteral("a step of %1 (the tone's own: 0.031) %2 frames after the commands")
                                              .arg(steepest)
                                              .arg(steepestAt - commandAt)));
    QVERIFY2(rig.peak(commandAt, rate / 2) < 0.52, qPrintable(QString::number(rig.peak(commandAt, rate / 2))));
    const double after = rig.peak(qint64(rig.left.size()) - rate / 5, rate / 5);
    QVERIFY2(std::abs(after - levelAfter) < 0.02, qPrintable(QString::number(after)));
}

void AirMixerReplacingTest::aTrackWaitingForItsCueKeepsItsEnd_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("no command") << "none";
    QTest::newRow("a level") << "level";
    QTest::newRow("a fade") << "fade";
}

// A track that has reached its end waits there for a cue that is not ready
// (a slow disk): a command that keeps the lane's place given while the end
// is still queued leaves the track whole, its end where it was.
void AirMixerReplacingTest::aTrackWaitingForItsCueKeepsItsEnd()
{
    QFETCH(QString, command);
    const QString shortTone = AudioFixtures::tone(m_folder + QStringLiteral("/ends.wav"), 440, 0.3, 0.5);
    QVERIFY(!shortTone.isEmpty());
    // The rig goes after the cue's writer, which closes the cue's pipe
    // so that the decoder reading it can stop.
    Rig rig;
    TricklingWaveFifo slowCue;
    TricklingWaveFifo::Options options;
    options.openingMs = 0;
    QVERIFY(slowCue.start(m_folder + QStringLiteral("/slow-cue-%1.wav").arg(command), options));
    rig.queueFrames = queueFrames;
    rig.marginFrames = marginFrames;
    rig.mixer.load(0, urlOf(shortTone), AirMixer::nextSerial(), AirMixer::nextSerial());
    QVERIFY(rig.waitFor(AirReport::Kind::Opened, 0));
    rig.mixer.setCue(0, cueOf(9, urlOf(slowCue.path())), AirMixer::nextSerial(), AirMixer::nextSerial());
    rig.mixer.play(0);
    // Until 210 ms of the track are heard: its end, at 300 ms, is queued.
    qint64 firstSound = -1;
    while (qint64(rig.left.size()) < 2 * rate) {
        rig.pull(blockFrames);
        const auto sound = std::find_if(rig.left.begin(), rig.left.end(), [](float s) { return s != 0.0f; });
        firstSound = sound == rig.left.end() ? -1 : qint64(sound - rig.left.begin());
        if (firstSound >= 0 && qint64(rig.left.size()) - firstSound >= rate * 21 / 100)
            break;
    }
    QVERIFY(firstSound >= 0);
    rig.beforeNextBlock = [&rig, command] {
        if (command == QLatin1String("level"))
            rig.mixer.setLevel(0, 0.5f);
        else if (command == QLatin1String("fade"))
            rig.mixer.fade(0, 0.5, 20, false);
    };
    rig.pull(rate / 2);
    qint64 soundingMs = 0;
    for (qint64 at = 0; at + rate / 1000 <= qint64(rig.left.size()); at += rate / 1000)
        soundingMs += rig.peak(at, rate / 1000) > 0.01 ? 1 : 0;
    QVERIFY2(std::abs(soundingMs - 300) <= 3, qPrintable(QStringLiteral("%1 ms of the track heard").arg(soundingMs)));
}

void AirMixerReplacingTest::whatComesBackRisesAfterWhatWent_data()
{
    // Each batch of commands runs before one block ('+' between the
    // commands of a batch), 300 ms after the one before.
    QTest::addColumn<QStringList>("batches");
    // Frames of the steady source heard between silence and its level on
    // air, and in the internal mix.
    QTest::addColumn<qint64>("airPartial");
    QTest::addColumn<qint64>("internalPartial");
    // Frames over which the source last rose to its level: the return's
    // ramp, or none where the source starts from its first sample.
    QTest::addColumn<qint64>("rise");
    QTest::newRow("pause, then play") << QStringList{"pause", "play"} << 2 * fadeFrames << qint64(0) << fadeFrames;
    QTest::newRow("pause and play at once") << QStringList{"pause+play"} << 2 * fadeFrames << qint64(0) << fadeFrames;
    QTest::newRow("a seek") << QStringList{"seek"} << 2 * fadeFrames << 2 * fadeFrames << fadeFrames;
    QTest::newRow("a fade to where it is, then a seek, at once")
        << QStringList{"fade+seek"} << 2 * fadeFrames << 2 * fadeFrames << fadeFrames;
    QTest::newRow("a seek while paused, then play")
        << QStringList{"pause", "seek", "play"} << 2 * fadeFrames << fadeFrames << fadeFrames;
    QTest::newRow("stop, then play") << QStringList{"stop", "play"} << fadeFrames << fadeFrames << qint64(0);
}

// What comes back to a lane in the middle of its source - a resume, a
// seek's landing - rises from silence over the take-back's fade, as what
// went fell to it: the source never steps in one frame, and never sounds
// on top of its own fade (a source of one steady level never goes above
// it). A source played from its start starts as it is. The internal mix
// goes on from the frame after the last it had where the lane does (a
// pause and its resume: nothing to fade there), and fades and rises as the
// air does where it does not (a seek, a stop).
//
// The lane's decoder has the audio it goes on with before the next block
// is mixed, as one that runs ahead while the air waits for a processor has
// it: that is when a seek's new place came in on top of the old one's fade.
void AirMixerReplacingTest::whatComesBackRisesAfterWhatWent()
{
    QFETCH(QStringList, batches);
    QFETCH(qint64, airPartial);
    QFETCH(qint64, internalPartial);
    QFETCH(qint64, rise);
    Rig rig;
    auto feed = std::make_shared<InternalMixFeed>();
    InternalMixReader internalMix(feed);
    rig.mixer.feedInternalMix(0, feed);
    startPlaying(rig, m_level, 500);
    const qint64 commandAt = qint64(rig.left.size());
    bool decoded = true;
    for (const QString& batch : batches) {
        rig.beforeNextBlock = [&rig, &decoded, batch] {
            for (const QString& command : batch.split(QLatin1Char('+'))) {
                if (command == QLatin1String("pause"))
                    rig.mixer.pause(0);
                else if (command == QLatin1String("play"))
                    rig.mixer.play(0);
                else if (command == QLatin1String("seek"))
                    rig.mixer.seek(0, 2500, AirMixer::nextSerial());
                else if (command == QLatin1String("fade"))
                    rig.mixer.fade(0, 1.0, 1000, false);
                else
                    rig.mixer.stop(0, AirMixer::nextSerial());
            }
            decoded = decoded && QTest::qWaitFor([&rig] { return rig.mixer.laneHasAudio(0, rate); }, 10000);
        };
        rig.pull(rate * 3 / 10);
    }
    rig.pull(rate / 5);
    QVERIFY2(decoded, "the lane's decoder did not make its audio");

    const Returns air(std::vector<float>(rig.left.begin() + commandAt, rig.left.end()));
    qInfo("on air: %lld frames faded or rising, the last rise over %lld frames, steps of %g at most",
          air.partialFrames, air.lastRiseFrames, double(air.steepestStep));
    QVERIFY2(air.loudest <= float(steadyLevel) + silent,
             qPrintable(QStringLiteral("the source sounded at %1, over its own level").arg(air.loudest)));
    QCOMPARE(air.partialFrames, airPartial);
    QCOMPARE(air.lastRiseFrames, rise);
    // A fade's or a ramp's step, where nothing starts from its first sample.
    if (rise > 0)
        QVERIFY2(air.steepestStep <= float(steadyLevel) / float(fadeFrames + 1) + silent,
                 qPrintable(QString::number(air.steepestStep)));
    QVERIFY(rig.peak(qint64(rig.left.size()) - rate / 10, rate / 10) >= steadyLevel - silent);

    std::vector<float> fed;
    for (QAudioBuffer block = internalMix.next(); block.isValid(); block = internalMix.next()) {
        const auto* samples = block.constData<float>();
        for (qint64 f = 0; f < block.frameCount(); ++f)
            fed.push_back(samples[f * block.format().channelCount()]);
    }
    const Returns internal(fed);
    QVERIFY2(qint64(fed.size()) > rate / 2, qPrintable(QString::number(fed.size())));
    QVERIFY2(internal.loudest <= float(steadyLevel) + silent, qPrintable(QString::number(internal.loudest)));
    QCOMPARE(internal.partialFrames, internalPartial);
}

// A file whose disk gives it slowly (its first 1.2 s at once, then 150 ms
// each second) runs dry and comes back again and again: each time its
// audio comes back rising from silence over the take-back's fade, never at
// full level in one frame. (Where it ran dry it stops short: there was
// nothing to fade.)
void AirMixerReplacingTest::aLaneThatRanDryComesBackRising()
{
    constexpr double level = 0.5;
    Rig rig;
    TricklingWaveFifo slow;
    TricklingWaveFifo::Options options;
    options.seconds = 4.0;
    options.level = level;
    options.openingMs = 1200;
    options.paceMsPerSecond = 150;
    QVERIFY(slow.start(m_folder + QStringLiteral("/runs-dry.wav"), options));
    rig.queueFrames = queueFrames;
    rig.marginFrames = marginFrames;
    rig.mixer.load(0, urlOf(slow.path()), AirMixer::nextSerial(), AirMixer::nextSerial());
    QVERIFY(rig.waitFor(AirReport::Kind::Opened, 0));
    rig.mixer.play(0);
    rig.pull(4 * rate);

    // A return: the first frame heard after a millisecond of silence, the
    // track's own start left out.
    constexpr qint64 quietFrames = rate / 1000;
    const auto silentBefore = [&rig](qint64 f) {
        return std::all_of(rig.left.begin() + (f - quietFrames), rig.left.begin() + f, [](float s) { return s == 0.0f; });
    };
    const auto firstSound = std::find_if(rig.left.begin(), rig.left.end(), [](float s) { return s != 0.0f; });
    QVERIFY(firstSound != rig.left.end());
    int returns = 0;
    for (qint64 f = qint64(firstSound - rig.left.begin()) + quietFrames; f + fadeFrames < qint64(rig.left.size()); ++f) {
        if (rig.left[size_t(f)] == 0.0f || !silentBefore(f))
            continue;
        ++returns;
        for (qint64 i = 0; i < fadeFrames; ++i) {
            const double most = level * double(i + 1) / double(fadeFrames + 1) + 1e-4;
            QVERIFY2(std::abs(rig.left[size_t(f + i)]) <= most,
                     qPrintable(QStringLiteral("%1 frames into the return at %2 ms: %3")
                                    .arg(i)
                                    .arg(f * 1000 / rate)
                                    .arg(rig.left[size_t(f + i)])));
        }
    }
    qInfo("%d returns after the lane ran dry", returns);
    QVERIFY2(returns >= 1, "the lane never ran dry and came back");
}

void AirMixerReplacingTest::aLaneWaitingForItsFileLeavesTheQueueAlone_data()
{
    QTest::addColumn<bool>("resumes");
    QTest::addColumn<int>("requestMs");
    // Pieces in place of what is queued: the lane's start, and the
    // command's own where something was queued when it came.
    QTest::addColumn<int>("mostReplacing");
    for (const int requestMs : {int(AirMixer::deviceLatencyMs), 60}) {
        QTest::addRow("a start, requests of %d ms", requestMs) << false << requestMs << 1;
        QTest::addRow("a resume, requests of %d ms", requestMs) << true << requestMs << 2;
    }
}

// A file whose disk gives its first 700 ms at once and then nothing (a
// slow share) waits for its second for 150 ms when it starts or is played
// again, before it plays with what has come (AirMixerTest's
// aSlowlyReadFileStartsWithinItsWait). Meanwhile the output is given
// nothing in place of what it holds: the command replaces what is queued
// once, and the lane's start once more, not every take of the wait, each
// of which would be a seek back at the sound server for the same audio.
// The output asks for its audio in requests, as a sound server does (one
// held up asks for more at once), so some takes add nothing new: the wait
// is over for the frames the output can replace as soon as it is over.
void AirMixerReplacingTest::aLaneWaitingForItsFileLeavesTheQueueAlone()
{
    QFETCH(bool, resumes);
    QFETCH(int, requestMs);
    QFETCH(int, mostReplacing);
    Rig rig;
    TricklingWaveFifo slow;
    TricklingWaveFifo::Options options;
    options.openingMs = 700;
    QVERIFY(slow.start(m_folder + QStringLiteral("/slow-share-%1-%2.wav").arg(resumes).arg(requestMs), options));
    rig.queueFrames = queueFrames;
    rig.marginFrames = marginFrames;
    rig.requestFrames = qint64(rate) * requestMs / 1000;
    rig.mixer.load(0, urlOf(slow.path()), AirMixer::nextSerial(), AirMixer::nextSerial());
    QVERIFY(rig.waitFor(AirReport::Kind::Opened, 0));
    QVERIFY(QTest::qWaitFor(
        [&] {
            rig.settle();
            return rig.mixer.laneHasAudio(0, rate / 2);
        },
        10000));
    if (resumes) {
        // Played for a while, it has less than a second left to give, but
        // more than it plays with once the wait is over.
        rig.mixer.play(0);
        rig.pull(rate * 3 / 10);
        QVERIFY(rig.peak(qint64(rig.left.size()) - rate / 10, rate / 10) > 0.2);
        QVERIFY(rig.mixer.laneHasAudio(0, rate / 5));
        rig.beforeNextBlock = [&rig] {
            rig.mixer.pause(0);
            rig.mixer.play(0);
        };
    } else {
        // Played as the output starts, with nothing queued yet.
        rig.mixer.play(0);
    }
    const int replacedBefore = rig.replacingPieces;
    const qint64 commandAt = qint64(rig.left.size());
    // Heard again: what the lane plays after the last frame it played
    // before the command (a resume fades out and rises again first).
    const auto soundAfter = [&rig](qint64 from) {
        qint64 silentSince = -1;
        for (qint64 f = from; f < qint64(rig.left.size()); ++f) {
            if (rig.left[size_t(f)] == 0.0f) {
                silentSince = silentSince < 0 ? f : silentSince;
            } else if (silentSince >= 0) {
                return f;
            }
        }
        return qint64(-1);
    };
    qint64 heardAt = -1;
    while (heardAt < 0 && qint64(rig.left.size()) < commandAt + 2 * rate) {
        rig.pull(blockFrames);
        heardAt = soundAfter(commandAt);
    }
    QVERIFY2(heardAt >= 0, "nothing was heard in 2 s");
    qInfo("heard %lld ms after the command, after %d pieces in place of what was queued",
          (heardAt - commandAt) * 1000 / rate, rig.replacingPieces - replacedBefore);
    QVERIFY2(rig.replacingPieces - replacedBefore <= mostReplacing,
             qPrintable(QString::number(rig.replacingPieces - replacedBefore)));
}

OV_TEST_MAIN(AirMixerReplacingTest)
#include "tst_airmixerreplacing.moc"
