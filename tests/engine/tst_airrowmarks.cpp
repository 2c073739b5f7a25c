#include "AirMixer.h"
#include "AudioFixtures.h"
#include "MixerRig.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

using MixerRig::blockFrames;
using MixerRig::rate;
using MixerRig::Rig;

constexpr int deck = 0;
constexpr int partner = 1;
constexpr int voiceover = AirMixer::voiceoverLane;

QUrl urlOf(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

qint64 framesOf(qint64 ms)
{
    return ms * rate / 1000;
}

// A file whose first frame is `value` on both channels and whose every
// other frame is silent: where that frame lands in the mix marks, to the
// sample, where the file started.
QString impulse(const QString& path, double seconds, double value)
{
    const QString sample = QStringLiteral("if(eq(n,0),%1,0)").arg(value);
    const QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("aevalsrc=exprs='%1|%1':s=%2:d=%3").arg(sample).arg(rate).arg(seconds),
                           QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), path};
    QString error;
    if (!AudioFixtures::runFfmpeg(args, &error)) {
        qWarning("fixture %s not made: %s", qPrintable(path), qPrintable(error));
        return {};
    }
    return path;
}

// The first frame of the mix from `from` on whose left sample is `value`
// (within the rounding of 16-bit audio), or -1.
qint64 frameOf(const Rig& rig, float value, qint64 from = 0)
{
    for (qint64 f = std::max<qint64>(from, 0); f < qint64(rig.left.size()); ++f) {
        if (std::abs(rig.left[size_t(f)] - value) < 1e-4f)
            return f;
    }
    return -1;
}

// The first and last frames of the mix louder than `floor`, or -1.
qint64 firstLoud(const Rig& rig, qint64 from = 0, float floor = 1e-4f)
{
    for (qint64 f = std::max<qint64>(from, 0); f < qint64(rig.left.size()); ++f) {
        if (std::abs(rig.left[size_t(f)]) > floor)
            return f;
    }
    return -1;
}

qint64 lastLoud(const Rig& rig, float floor = 1e-4f)
{
    for (qint64 f = qint64(rig.left.size()) - 1; f >= 0; --f) {
        if (std::abs(rig.left[size_t(f)]) > floor)
            return f;
    }
    return -1;
}

QString word(AirReport::Kind kind, int lane)
{
    using Kind = AirReport::Kind;
    const QString name = kind == Kind::LimitReached       ? QStringLiteral("limit")
                         : kind == Kind::CueTaken         ? QStringLiteral("cue")
                         : kind == Kind::Ended            ? QStringLiteral("end")
                         : kind == Kind::StoppedAtSilence ? QStringLiteral("stop")
                                                          : QString::number(int(kind));
    return QStringLiteral("%1@%2").arg(name).arg(lane);
}

// The order in which the lanes reported `kinds`, as "kind@lane" words.
QStringList reportsOf(const Rig& rig, const QList<AirReport::Kind>& kinds)
{
    QStringList words;
    for (const Rig::Heard& heard : rig.reports) {
        if (kinds.contains(heard.report.kind))
            words << word(heard.report.kind, heard.report.lane);
    }
    return words;
}

// Loads `path` on `lane` and waits until its decoder has audio to give,
// so that the lane plays from the first block taken after play().
bool loadReady(Rig& rig, int lane, const QString& path, quint64 sourceSerial, quint64 serial)
{
    rig.mixer.load(lane, urlOf(path), sourceSerial, serial);
    // Open, with a second of audio decoded and waiting (all of a shorter
    // file); a hang guard.
    return QTest::qWaitFor(
        [&] {
            rig.settle();
            return rig.find(AirReport::Kind::Opened, lane) != nullptr && rig.mixer.laneHasAudio(lane, rate);
        },
        10000);
}

// Cues `path` (cue 8, serials 5 and 6) after the row on `lane` and waits
// until its decoder has audio to give.
bool cueReady(Rig& rig, int lane, const QString& path)
{
    DeckCue cue;
    cue.id = 8;
    cue.source = urlOf(path);
    rig.mixer.setCue(lane, cue, 5, 6);
    return QTest::qWaitFor([&] { rig.settle(); return rig.mixer.isCueReady(); }, 5000);
}

}  // namespace

// The times a row sets, kept by the air mixer in samples: the voiceover
// starts on the very frame where the track reaches its mark, at its own
// level, and ends with its row; a stream row's time limit ends the row on
// its frame (into its cue, crossfading or not, or to its end), running on
// while the row is paused. Judged on the mixer's own output.
class AirRowMarksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void voiceoverStartsOnTheMarkFrame_data();
    void voiceoverStartsOnTheMarkFrame();
    void aVoiceoverStoppedOrDisarmedDoesNotStart_data();
    void aVoiceoverStoppedOrDisarmedDoesNotStart();
    void aVoiceoverEndsWithItsRow_data();
    void aVoiceoverEndsWithItsRow();
    void aRowEndsOnItsLimitFrame_data();
    void aRowEndsOnItsLimitFrame();
    void aPausedRowsLimitRunsOn();
    void aCueBringsItsLimitAlong();

private:
    QString m_folder;
    QString m_track;       // 4 s, a 0.25 impulse at its start
    QString m_tone;        // 4 s of a 440 Hz tone at 0.5
    QString m_voiceover;   // 0.3 s, a 0.5 impulse at its start
    QString m_cue;         // 1 s, a 0.9 impulse at its start (louder than any tone here)
    QString m_longVoice;   // 2 s of a 660 Hz tone at 0.5
};

void AirRowMarksTest::initTestCase()
{
    m_folder = TestEnvironment::makeFolder(QStringLiteral("airrowmarks"));
    m_track = impulse(m_folder + QStringLiteral("/track.wav"), 4.0, 0.25);
    m_tone = AudioFixtures::tone(m_folder + QStringLiteral("/tone.wav"), 440, 4.0, 0.5);
    m_voiceover = impulse(m_folder + QStringLiteral("/voiceover.wav"), 0.3, 0.5);
    m_cue = impulse(m_folder + QStringLiteral("/cue.wav"), 1.0, 0.9);
    m_longVoice = AudioFixtures::tone(m_folder + QStringLiteral("/long-voice.wav"), 660, 2.0, 0.5);
    QVERIFY(!m_track.isEmpty() && !m_tone.isEmpty() && !m_voiceover.isEmpty() && !m_cue.isEmpty()
            && !m_longVoice.isEmpty());
}

void AirRowMarksTest::voiceoverStartsOnTheMarkFrame_data()
{
    QTest::addColumn<qint64>("markMs");
    QTest::addColumn<bool>("endsAtMark");
    QTest::addColumn<float>("level");
    QTest::addColumn<qint64>("startsAtMs");  // in the track

    QTest::newRow("begins at the mark") << qint64(503) << false << 1.0f << qint64(503);
    QTest::newRow("ends at the mark") << qint64(803) << true << 1.0f << qint64(503);
    QTest::newRow("longer than its mark") << qint64(200) << true << 1.0f << qint64(0);
    QTest::newRow("louder than the file") << qint64(503) << false << 1.6f << qint64(503);
    QTest::newRow("twice full scale at most") << qint64(503) << false << 3.0f << qint64(503);
}

// The voiceover's first frame lands on the track's frame at its start (the
// mark, or the mark less its length), at its own level, and it is
// reported as started.
void AirRowMarksTest::voiceoverStartsOnTheMarkFrame()
{
    QFETCH(qint64, markMs);
    QFETCH(bool, endsAtMark);
    QFETCH(float, level);
    QFETCH(qint64, startsAtMs);

    Rig rig;
    QVERIFY(loadReady(rig, deck, m_track, 1, 2));
    QVERIFY(loadReady(rig, voiceover, m_voiceover, 3, 4));
    rig.mixer.setLevel(voiceover, level);
    rig.mixer.armVoiceover(deck, 1, markMs, endsAtMark, 4);
    rig.mixer.play(deck);
    rig.pull(rate * 3 / 2);

    const float loudness = 0.5f * std::min(level, 2.0f);
    const bool together = startsAtMs == 0;
    const qint64 trackStart = frameOf(rig, together ? 0.25f + loudness : 0.25f);
    QVERIFY2(trackStart >= 0, "the track's first frame is not in the mix");
    const qint64 voiceoverStart = together ? trackStart : frameOf(rig, loudness);
    QVERIFY2(voiceoverStart >= 0, "the voiceover's first frame is not in the mix");
    QCOMPARE(voiceoverStart - trackStart, framesOf(startsAtMs));
    // Nothing else of either is heard: the voiceover plays once.
    QCOMPARE(lastLoud(rig), voiceoverStart);
    const Rig::Heard* started = rig.find(AirReport::Kind::StartedAtMark, voiceover);
    QVERIFY(started);
    QCOMPARE(started->report.serial, quint64(4));
    QVERIFY(rig.waitFor(AirReport::Kind::Ended, voiceover));
}

void AirRowMarksTest::aVoiceoverStoppedOrDisarmedDoesNotStart_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("voiceover stopped") << "stop";
    QTest::newRow("voiceover loaded anew") << "load";
    QTest::newRow("disarmed") << "disarm";
    QTest::newRow("armed on a source gone by") << "gone";
}

// A voiceover armed and then stopped (the engine moved on), given another
// file, disarmed (a fade out to stop), or armed on a source the lane no
// longer plays, never starts.
void AirRowMarksTest::aVoiceoverStoppedOrDisarmedDoesNotStart()
{
    QFETCH(QString, how);
    Rig rig;
    QVERIFY(loadReady(rig, deck, m_track, 1, 2));
    QVERIFY(loadReady(rig, voiceover, m_voiceover, 3, 4));
    rig.mixer.armVoiceover(deck, how == QLatin1String("gone") ? 99 : 1, 300, false, 4);
    if (how == QLatin1String("stop"))
        rig.mixer.stop(voiceover, 5);
    else if (how == QLatin1String("load"))
        rig.mixer.load(voiceover, urlOf(m_longVoice), 6, 7);
    else if (how == QLatin1String("disarm"))
        rig.mixer.disarmVoiceover();
    rig.mixer.play(deck);
    rig.pull(rate);
    QVERIFY(frameOf(rig, 0.25f) >= 0);
    QCOMPARE(lastLoud(rig), frameOf(rig, 0.25f));
    QVERIFY(!rig.find(AirReport::Kind::StartedAtMark, voiceover));
}

void AirRowMarksTest::aVoiceoverEndsWithItsRow_data()
{
    QTest::addColumn<int>("heardLagMs");
    QTest::newRow("heard at once") << 0;
    QTest::newRow("heard after the junction") << 500;
}

// A voiceover still playing when its track goes on into the next row ends
// there (by the next block), as the next row's start ends it. It is told
// as started before the next row is, even when the output is so far behind
// that its start is heard only after the junction.
void AirRowMarksTest::aVoiceoverEndsWithItsRow()
{
    QFETCH(int, heardLagMs);
    const QString shortTrack = impulse(m_folder + QStringLiteral("/short-track.wav"), 1.0, 0.25);
    QVERIFY(!shortTrack.isEmpty());
    Rig rig;
    QVERIFY(loadReady(rig, deck, shortTrack, 1, 2));
    QVERIFY(loadReady(rig, voiceover, m_longVoice, 3, 4));
    QVERIFY(cueReady(rig, deck, m_cue));
    rig.lag = framesOf(heardLagMs);
    rig.mixer.armVoiceover(deck, 1, 700, false, 4);
    rig.mixer.play(deck);
    rig.pull(rate * 2);
    using Kind = AirReport::Kind;
    QCOMPARE(reportsOf(rig, {Kind::StartedAtMark, Kind::CueTaken}),
             (QStringList{word(Kind::StartedAtMark, voiceover), word(Kind::CueTaken, deck)}));

    const qint64 trackStart = frameOf(rig, 0.25f);
    QVERIFY(trackStart >= 0);
    const qint64 junction = trackStart + rate;
    QCOMPARE(frameOf(rig, 0.9f, trackStart + 1), junction);  // the cue's first frame, on time
    QCOMPARE(firstLoud(rig, trackStart + 1), trackStart + framesOf(700) + 1);  // the tone's first frame is 0
    // Heard up to the block of the junction, nothing of it after.
    QVERIFY(rig.peak(junction - 2 * blockFrames, blockFrames) > 0.4);
    QCOMPARE(firstLoud(rig, junction + 1), qint64(-1));
    QVERIFY(rig.find(AirReport::Kind::StoppedAtSilence, voiceover));
    QVERIFY(!rig.find(AirReport::Kind::Ended, voiceover));
}

void AirRowMarksTest::aRowEndsOnItsLimitFrame_data()
{
    QTest::addColumn<bool>("cued");
    QTest::addColumn<int>("crossfadeMs");
    QTest::addColumn<QString>("reports");  // what the lanes say, in order
    const auto w = [](AirReport::Kind kind, int lane) { return word(kind, lane); };
    using Kind = AirReport::Kind;
    QTest::newRow("into its cue") << true << 0 << QStringList{w(Kind::LimitReached, deck), w(Kind::CueTaken, deck)}.join(' ');
    QTest::newRow("crossfading into its cue")
        << true << 400
        << QStringList{w(Kind::LimitReached, deck), w(Kind::CueTaken, partner), w(Kind::StoppedAtSilence, deck)}.join(' ');
    QTest::newRow("to its end, nothing cued") << false << 0 << QStringList{w(Kind::LimitReached, deck), w(Kind::Ended, deck)}.join(' ');
}

// A row limited to 1 s is heard for exactly 1 s from its first frame; what
// follows it starts on the next frame: its cue on the same lane, its cue
// on the partner lane while the row fades out, or nothing.
void AirRowMarksTest::aRowEndsOnItsLimitFrame()
{
    QFETCH(bool, cued);
    QFETCH(int, crossfadeMs);
    QFETCH(QString, reports);

    Rig rig;
    QVERIFY(loadReady(rig, deck, m_tone, 1, 2));
    rig.mixer.setStreamLimit(deck, 1, 1000, crossfadeMs);
    if (cued) {
        QVERIFY(cueReady(rig, deck, m_cue));
    }
    rig.mixer.play(deck);
    rig.pull(rate * 17 / 10);  // the limit, the fade after it; the cue still plays

    const qint64 rowStart = firstLoud(rig) - 1;  // the tone's first frame is 0
    QVERIFY(rowStart >= 0);
    const qint64 limit = rowStart + rate;
    using Kind = AirReport::Kind;
    const QList<Kind> told{Kind::LimitReached, Kind::CueTaken, Kind::Ended, Kind::StoppedAtSilence};
    QCOMPARE(reportsOf(rig, told).join(' '), reports);
    if (crossfadeMs == 0) {
        // The tone's last frame is the limit's last; then the cue's first.
        QVERIFY(std::abs(rig.left[size_t(limit - 1)]) > 1e-3f);
        QCOMPARE(firstLoud(rig, limit), cued ? limit : qint64(-1));
        if (cued)
            QVERIFY(std::abs(rig.left[size_t(limit)] - 0.9f) < 1e-4f);
        return;
    }
    // The cue comes in on its frame over the tone, which fades out over
    // the crossfade and stops.
    QVERIFY(std::abs(rig.left[size_t(limit)] - 0.9f) < 1e-3f);
    QVERIFY(rig.peak(limit + framesOf(crossfadeMs) / 4, blockFrames) > 0.2);
    QCOMPARE(rig.peak(limit + framesOf(crossfadeMs) + 2 * blockFrames, rate / 2), 0.0);
}

// The limit runs on while the row is paused: the row goes on into its cue
// on the limit's frame, as it would have played.
void AirRowMarksTest::aPausedRowsLimitRunsOn()
{
    Rig rig;
    QVERIFY(loadReady(rig, deck, m_tone, 1, 2));
    rig.mixer.setStreamLimit(deck, 1, 1000, 0);
    QVERIFY(cueReady(rig, deck, m_cue));
    rig.mixer.play(deck);
    rig.pull(rate * 3 / 10);
    rig.mixer.pause(deck);
    rig.pull(rate * 3 / 2);

    const qint64 rowStart = firstLoud(rig) - 1;
    QVERIFY(rowStart >= 0);
    QCOMPARE(frameOf(rig, 0.9f), rowStart + rate);
    QVERIFY(rig.find(AirReport::Kind::LimitReached, deck));
    QVERIFY(rig.find(AirReport::Kind::CueTaken, deck));
}

// A stream row cued after a track brings its limit along: it counts from
// the junction and ends the row, on its frame, into the row after it.
void AirRowMarksTest::aCueBringsItsLimitAlong()
{
    const QString first = impulse(m_folder + QStringLiteral("/first.wav"), 0.5, 0.25);
    QVERIFY(!first.isEmpty());
    Rig rig;
    QVERIFY(loadReady(rig, deck, first, 1, 2));
    DeckCue limited;
    limited.id = 7;
    limited.source = urlOf(m_tone);
    limited.limitMs = 800;
    DeckCue after;
    after.id = 8;
    after.source = urlOf(m_cue);
    rig.mixer.setCues(deck, 1, {{limited, 3, 4}, {after, 5, 6}});
    QVERIFY(QTest::qWaitFor([&] { rig.settle(); return rig.mixer.isCueReady(); }, 5000));
    rig.mixer.play(deck);
    rig.pull(rate * 2);

    const qint64 firstStart = frameOf(rig, 0.25f);
    QVERIFY(firstStart >= 0);
    const qint64 junction = firstStart + rate / 2;
    QCOMPARE(firstLoud(rig, firstStart + 1), junction + 1);  // the tone's first frame is 0
    QCOMPARE(frameOf(rig, 0.9f, junction), junction + framesOf(800));
    QVERIFY(rig.find(AirReport::Kind::LimitReached, deck));
}

OV_TEST_MAIN(AirRowMarksTest)
#include "tst_airrowmarks.moc"
