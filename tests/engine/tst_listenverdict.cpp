/*
 * Feeds ListenVerdict made-up accounts of a listen and checks the outcome and the wording it gives
 * for each. A data row states when the stream ran dry, how many dry streams have no time kept, how
 * many lanes starved and which hold-ups were seen; the test function packs these into a Seen and
 * has it judged against AirWitness::stream. No audio plays and no clock runs: times are plain
 * milliseconds on one shared scale, so rows can sit right at the limits of the rules.
 */
#include "AirWitness.h"
#include "ListenVerdict.h"
#include "TestMain.h"

#include <QTest>

#include <vector>

using Outcome = ListenVerdict::Outcome;
using Span = ProcessorHoldWatch::Span;

namespace {

// The air's stream as the listening tests judge it: what it holds, and the
// hold-up that empties it.
constexpr qint64 holds = AirWitness::stream.holdsMs;
// Rows near a limit are built from these two values, so they shift with the stream's settings; the
// 72 ms hold-ups further down are fixed figures and do not.
constexpr qint64 emptying = AirWitness::stream.emptyingHoldMs;
// When the listen began.
constexpr qint64 listenMs = 10000;

// A hold-up of the machine of `lengthMs`, ending `beforeMs` before `dryMs`,
// during which the program's own threads ran for `programMs` where they
// could keep the held thread waiting.
Span holdUp(qint64 dryMs, qint64 beforeMs, qint64 lengthMs, qint64 programMs = 0,
            const QString& thread = QStringLiteral("the sound server's main thread"))
{
    // The span is start, then end: holdUp(11000, 10, 72) runs from 10918 to 10990. A negative
    // beforeMs puts the end after the dry stream. programMs is a share of lengthMs, not time added
    // to it.
    return {dryMs - beforeMs - lengthMs, dryMs - beforeMs, thread, programMs};
}

}  // namespace

// Whether what a listening test heard can judge the program, from what the
// air and the machine went through while it listened: a listen skips only
// where every time the stream ran dry followed a hold-up of the machine
// that can have emptied it.
class ListenVerdictTest : public QObject
{
    Q_OBJECT

private slots:
    void skipsOnlyForWhatTheMachineDid_data();
    void skipsOnlyForWhatTheMachineDid();
};

void ListenVerdictTest::skipsOnlyForWhatTheMachineDid_data()
{
    QTest::addColumn<std::vector<qint64>>("dryStreams");
    QTest::addColumn<qint64>("unkept");
    QTest::addColumn<qint64>("starvedLanes");
    QTest::addColumn<std::vector<Span>>("holdUps");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("saying");  // what the verdict's text says, among the rest

    const qint64 dry = 11000;
    const QString forTheMachine = QStringLiteral("it ran dry for the machine, not for the program");
    // The hold-up alone must not matter: it is twice as long as needed, but no stream ran dry.
    QTest::newRow("nothing lost") << std::vector<qint64>{} << qint64(0) << qint64(0)
                                  << std::vector<Span>{holdUp(dry, 0, 2 * emptying)} << Outcome::LostNoAudio
                                  << QStringLiteral("the program lost no audio: ");
    // The hold-up is exactly as long as emptying takes, so the limit itself still counts as
    // enough.
    QTest::newRow("a dry stream just after a hold-up that empties the stream")
        << std::vector<qint64>{dry} << qint64(0) << qint64(0) << std::vector<Span>{holdUp(dry, 10, emptying)}
        << Outcome::MachineEmptiedTheStream << forTheMachine;
    // The second hold-up ends 10 ms inside the time the stream holds, near the far edge of what
    // may still explain a dry stream. Each dry stream needs an explanation, but not the same one.
    QTest::newRow("every dry stream after a hold-up of its own")
        << std::vector<qint64>{dry, dry + 3000} << qint64(0) << qint64(0)
        << std::vector<Span>{holdUp(dry, 20, emptying + 40), holdUp(dry + 3000, holds - 10, emptying)}
        << Outcome::MachineEmptiedTheStream << forTheMachine;
    QTest::newRow("two dry streams after one hold-up")
        << std::vector<qint64>{dry, dry + 40} << qint64(0) << qint64(0)
        << std::vector<Span>{holdUp(dry, 10, emptying + 100)} << Outcome::MachineEmptiedTheStream << forTheMachine;
    // The two spans lie 5 ms apart, the later one ending 10 ms before the dry stream. Their
    // lengths add up to about emptying + 15, so hold-ups of different threads must be counted
    // together to reach the limit.
    QTest::newRow("two threads held one after the other")
        << std::vector<qint64>{dry} << qint64(0) << qint64(0)
        << std::vector<Span>{holdUp(dry, 10 + emptying / 2 + 10, emptying / 2 + 10),
                             holdUp(dry, 10, emptying / 2 + 5, 0, QStringLiteral("the air thread"))}
        << Outcome::MachineEmptiedTheStream << forTheMachine;
    // Seen on a test runner: the stream ran dry as the air came back from
    // a hold-up, waiting for its next tick.
    QTest::newRow("the server and the air held at once, the air refilling at its next tick")
        << std::vector<qint64>{dry} << qint64(0) << qint64(0)
        << std::vector<Span>{holdUp(dry, 44, 72), holdUp(dry, 44, 72, 0, QStringLiteral("the air thread"))}
        << Outcome::MachineEmptiedTheStream << forTheMachine;
    // The stream runs dry 20 ms into the listen, so the hold-up starts before listenMs. It must
    // count at its full length; cut at the start of the listen, only 10 ms of it would remain.
    QTest::newRow("a hold-up that began before the listen")
        << std::vector<qint64>{listenMs + 20} << qint64(0) << qint64(0)
        << std::vector<Span>{holdUp(listenMs + 20, 10, emptying + 50)} << Outcome::MachineEmptiedTheStream
        << forTheMachine;
    // Here the hold-up ends watchLateMs after the dry stream, the latest end this table accepts.
    QTest::newRow("the watch sees the hold-up end just after the air heard")
        << std::vector<qint64>{dry} << qint64(0) << qint64(0)
        << std::vector<Span>{holdUp(dry, -ListenVerdict::watchLateMs, emptying)}
        << Outcome::MachineEmptiedTheStream << forTheMachine;

    // The hold-up would excuse the dry stream, yet one starved lane decides the outcome.
    QTest::newRow("a starved lane, whatever the machine did")
        << std::vector<qint64>{dry} << qint64(0) << qint64(1) << std::vector<Span>{holdUp(dry, 10, 3 * emptying)}
        << Outcome::ProgramLostAudio << QStringLiteral("a lane with nothing to mix is the program's loss");
    QTest::newRow("a starved lane alone") << std::vector<qint64>{} << qint64(0) << qint64(2) << std::vector<Span>{}
                                          << Outcome::ProgramLostAudio
                                          << QStringLiteral("a playing lane had nothing to mix 2 times");
    QTest::newRow("a dry stream with no hold-up")
        << std::vector<qint64>{dry} << qint64(0) << qint64(0) << std::vector<Span>{} << Outcome::ProgramLostAudio
        << QStringLiteral("the stream ran dry 1000 ms into the listen with no hold-up of the machine");
    // One unexplained dry stream is enough: the hold-up ends at 12990 and covers the one at 13000,
    // but not the one at 10500, which the text must name as 500 ms in.
    QTest::newRow("an early dry stream of the program's, a hold-up of the machine later")
        << std::vector<qint64>{listenMs + 500, dry + 2000} << qint64(0) << qint64(0)
        << std::vector<Span>{holdUp(dry + 2000, 10, 2 * emptying)} << Outcome::ProgramLostAudio
        << QStringLiteral("the stream ran dry 500 ms into the listen with no hold-up");
    QTest::newRow("a hold-up that ended most of a second before")
        << std::vector<qint64>{dry} << qint64(0) << qint64(0) << std::vector<Span>{holdUp(dry, 900, 2 * emptying)}
        << Outcome::ProgramLostAudio << QStringLiteral("with no hold-up of the machine in the %1 ms before").arg(holds);
    // Counterpart of the row that ends holds - 10 before: 20 ms earlier, and a hold-up twice as
    // long as needed no longer explains anything.
    QTest::newRow("a hold-up that ended just longer before than the stream holds")
        << std::vector<qint64>{dry} << qint64(0) << qint64(0)
        << std::vector<Span>{holdUp(dry, holds + 10, 2 * emptying)} << Outcome::ProgramLostAudio
        << QStringLiteral("with no hold-up of the machine");
    QTest::newRow("a hold-up too short to empty the stream")
        << std::vector<qint64>{dry} << qint64(0) << qint64(0) << std::vector<Span>{holdUp(dry, 10, emptying - 10)}
        << Outcome::ProgramLostAudio
        << QStringLiteral("for %1 ms: too short to empty the stream (%2 ms)").arg(emptying - 10).arg(emptying);
    // The program's share is taken off first: emptying + 40 less 60 leaves emptying - 20, which is
    // too short.
    QTest::newRow("a hold-up while the program's own threads ran")
        << std::vector<qint64>{dry} << qint64(0) << qint64(0)
        << std::vector<Span>{holdUp(dry, 10, emptying + 40, 60)} << Outcome::ProgramLostAudio
        << QStringLiteral("while the program's own threads ran for 60 ms where they could keep it waiting (the "
                          "machine's part: %1 ms)")
               .arg(emptying - 20);
    // Same length, but less 5 it leaves emptying + 35, still enough.
    QTest::newRow("the program's threads ran a moment in a long hold-up")
        << std::vector<qint64>{dry} << qint64(0) << qint64(0)
        << std::vector<Span>{holdUp(dry, 10, emptying + 40, 5)} << Outcome::MachineEmptiedTheStream
        << forTheMachine;
    // The one dry stream with a time is explained; the three without cannot be matched to a
    // hold-up, so they count against the program.
    QTest::newRow("dry streams whose times were not kept")
        << std::vector<qint64>{dry} << qint64(3) << qint64(0) << std::vector<Span>{holdUp(dry, 10, 2 * emptying)}
        << Outcome::ProgramLostAudio << QStringLiteral("the times of 3 dry streams were no longer kept");
}

void ListenVerdictTest::skipsOnlyForWhatTheMachineDid()
{
    QFETCH(std::vector<qint64>, dryStreams);
    QFETCH(qint64, unkept);
    QFETCH(qint64, starvedLanes);
    QFETCH(std::vector<Span>, holdUps);
    QFETCH(Outcome, outcome);
    QFETCH(QString, saying);
    ListenVerdict::Seen seen;
    // The "ms into the listen" in the expected texts is counted from here: 11000 - 10000 gives
    // 1000.
    seen.fromMs = listenMs;
    seen.dryStreamMs = dryStreams;
    seen.dryStreamsUnkept = unkept;
    seen.starvedLanes = starvedLanes;
    seen.holdUps = holdUps;
    const ListenVerdict verdict(seen, AirWitness::stream);
    // QVERIFY2 prints the verdict's own reasoning when a row fails.
    QVERIFY2(verdict.outcome() == outcome, qPrintable(verdict.text()));
    QVERIFY2(verdict.text().contains(saying), qPrintable(verdict.text()));
}

OV_TEST_MAIN(ListenVerdictTest)
#include "tst_listenverdict.moc"
