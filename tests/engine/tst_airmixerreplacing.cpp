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

}  // namespace

// The mixer when its output can replace what it has queued: a command is
// heard from the first frame the output may still replace, the lane's
// sound fading out there over a few milliseconds, and what the lane had
// mixed past that point is neither heard nor lost; nothing from before an
// event of the air (a junction) is taken back.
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

private:
    // A rig whose output holds a stream's worth and replaces from the
    // margin, playing `path` on lane 0 for `playMs`.
    static void startPlaying(Rig& rig, const QString& path, int playMs);

    QString m_folder;
    QString m_tone;
    QString m_saw;
};

void AirMixerReplacingTest::initTestCase()
{
    m_folder = TestEnvironment::makeFolder(QStringLiteral("airmixerreplacing"));
    m_tone = AudioFixtures::tone(m_folder + QStringLiteral("/steady.wav"), 440, 5.0, 0.5);
    QVERIFY(!m_tone.isEmpty());
    m_saw = m_folder + QStringLiteral("/saw.wav");
    QString error;
    QVERIFY2(PcmWaveFile::write(m_saw, sawAt, 5 * rate, rate, 2, &error), qPrintable(error));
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
    QVERIFY(resumed < qint64(rig.left.size()));
    // The last full sample may lie a few frames into the fade, where the saw
    // is near nought and the fade changes it little.
    const qint64 step = sawStep(rig.left[size_t(lastFull)], rig.left[size_t(resumed)]);
    QVERIFY2(step >= -fadeFrames && step <= 3, qPrintable(QStringLiteral("stopped at frame %1 of the second, went on at %2")
                                                              .arg(sawFrameOf(rig.left[size_t(lastFull)]))
                                                              .arg(sawFrameOf(rig.left[size_t(resumed)]))));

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
    // A lane played again starts where it paused, as any resume does: that
    // step is its own, not the fade's.
    QTest::addColumn<bool>("resumes");
    QTest::newRow("pause") << QStringList{"pause"} << 0.0 << false;
    QTest::newRow("a level, then pause") << QStringList{"level", "pause"} << 0.0 << false;
    QTest::newRow("a level, then stop") << QStringList{"level", "stop"} << 0.0 << false;
    QTest::newRow("a fade, then pause") << QStringList{"fade", "pause"} << 0.0 << false;
    QTest::newRow("pause, then play") << QStringList{"pause", "play"} << 0.5 << true;
}

// Commands given within one block (a fader moved as Pause is pressed, a
// remote client's) take effect together from the same frame: the lane's
// sound still fades out where it stops, and a lane played again at once
// goes on after what faded, never on top of it.
void AirMixerReplacingTest::commandsOfOneBatchTogether()
{
    QFETCH(QStringList, commands);
    QFETCH(double, levelAfter);
    QFETCH(bool, resumes);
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
    // once starts from that silence. (Where nothing could be taken back -
    // a decoder held up on a busy machine - the two run after what is
    // queued and the lane plays on without a break.)
    float steepest = 0.0f;
    qint64 steepestAt = 0;
    qint64 resumedAt = -1;
    for (qint64 f = commandAt + 1; f < qint64(rig.left.size()); ++f) {
        const float step = std::abs(rig.left[size_t(f)] - rig.left[size_t(f - 1)]);
        if (resumes && resumedAt < 0 && std::abs(rig.left[size_t(f - 1)]) < 0.05f && step >= 0.05f) {
            resumedAt = f;
            continue;
        }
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

OV_TEST_MAIN(AirMixerReplacingTest)
#include "tst_airmixerreplacing.moc"
