#pragma once

// What the air went through while a test listened to it, for the test's
// failure message: a silence inside a row in a recording of the null
// output's monitor is the program's when a lane the air played had nothing
// to mix (its decoder had fallen behind) or the air's stream ran dry (the
// sound server came to play from it and found nothing), and the
// recording's when neither happened (the monitor or its recorder lost the
// audio). A gap at a junction is the test's own to judge (the air's own mix
// tells it). So a listening test that fails says which it heard, without a
// second try that would hide a real fault.
//
// A stream that ran dry while the machine kept a thread on its way to the
// null output (the sound server's, the air's own) off every processor for
// longer than the stream holds lost its audio to the machine: no program
// could have kept it. What was heard then cannot judge the program, and the
// test says so and ends as skipped (SKIP_IF_THE_MACHINE_EMPTIED_THE_STREAM).

#include "AirHealth.h"
#include "AirMixer.h"
#include "ProcessorHoldWatch.h"

#include <QString>
#include <QTest>

#include <algorithm>

class AirWitness
{
public:
    // Watches from now on.
    AirWitness() : m_before(AirHealth::counts()), m_fromMs(ProcessorHoldWatch::nowMs())
    {
        ProcessorHoldWatch::shared().lookForThreadsNow();
    }

    // A hold-up this long empties the stream. It holds sinkBufferMs, less
    // what is on its way as a rule: the tick the device plays ahead, the
    // tick asked for, and the turns the sound server's thread and the
    // client loop take to pass it on (a tick's worth on a busy machine).
    // The watch may also see a hold-up up to two of its looks late.
    static constexpr qint64 emptyingHoldMs = AirMixer::sinkBufferMs - 3 * AirMixer::tickMs - 10;
    // The air hears of a dry stream after the hold-up that emptied it has
    // ended (the server, or the thread held, tells it once it runs again),
    // and soon after on any machine that runs the test at all.
    static constexpr qint64 dryStreamHeardWithinMs = 1000;

    // Whether the sound server last found the air's stream empty just after
    // the machine held a thread on the way up for long enough to empty it,
    // with no lane of the air starved.
    bool machineEmptiedTheStream() const
    {
        const AirHealth::Counts since = AirHealth::since(m_before);
        return since.starvedLanes == 0 && since.dryStreams > 0
               && holdBeforeLastDryStream().lengthMs >= emptyingHoldMs;
    }

    // Whether the program lost audio since the witness was made: a lane
    // starved, or the stream ran dry when the machine did not empty it.
    bool programLostAudio() const
    {
        const AirHealth::Counts since = AirHealth::since(m_before);
        return since.starvedLanes > 0 || (since.dryStreams > 0 && !machineEmptiedTheStream());
    }

    // What happened since the witness was made, in a sentence.
    QString verdict() const
    {
        const AirHealth::Counts since = AirHealth::since(m_before);
        QString text = programLostAudio() ? QStringLiteral("the program lost audio: ")
                                          : QStringLiteral("the program lost no audio: ");
        text += QStringLiteral("a playing lane had nothing to mix %1 times, the sound server found the air's "
                               "stream empty %2 times, the air's output came late %3 times")
                    .arg(since.starvedLanes)
                    .arg(since.dryStreams)
                    .arg(since.lateTicks);
        const ProcessorHoldWatch::Hold hold =
            ProcessorHoldWatch::shared().longestBetween(m_fromMs, ProcessorHoldWatch::nowMs());
        if (hold.lengthMs > 0)
            text += QStringLiteral("; the machine held %1 off every processor for %2 ms in a row at most")
                        .arg(hold.describeThreads())
                        .arg(hold.lengthMs);
        if (machineEmptiedTheStream())
            text += QStringLiteral("; a hold-up of %1 ms just before the stream last ran dry, about what the air's "
                                   "stream holds (%2 ms): it ran dry for the machine, not for the program")
                        .arg(holdBeforeLastDryStream().lengthMs)
                        .arg(AirMixer::sinkBufferMs);
        return text;
    }

    // The same for a test that recorded the null output's monitor, which
    // lacks `recordingLostMs` of audio (TimedMonitor::lostMs()): when the
    // program lost none, a silence in the recording is the recorder's.
    QString recordingVerdict(qint64 recordingLostMs) const
    {
        QString text = verdict();
        if (!programLostAudio())
            text += QStringLiteral("; so a silence inside a row is the recorder's (the monitor or its recorder "
                                   "lost the audio), not the program's");
        text += QStringLiteral("; by its pace the recording lacks %1 ms of audio (a few either way when it lost "
                               "none)")
                    .arg(recordingLostMs);
        return text;
    }

private:
    ProcessorHoldWatch::Hold holdBeforeLastDryStream() const
    {
        const qint64 dryMs = AirHealth::counts().lastDryStreamMs;
        return ProcessorHoldWatch::shared().longestBetween(std::max(m_fromMs, dryMs - dryStreamHeardWithinMs),
                                                           dryMs + ProcessorHoldWatch::maxGapMs);
    }

    AirHealth::Counts m_before;
    qint64 m_fromMs;
};

// Ends the running test as skipped when the machine emptied the air's
// stream while `witness` watched: what was heard has a hole that says
// nothing of the program.
#define SKIP_IF_THE_MACHINE_EMPTIED_THE_STREAM(witness)                                                    \
    do {                                                                                               \
        if ((witness).machineEmptiedTheStream())                                                       \
            QSKIP(qPrintable(QStringLiteral("what was heard cannot judge the program: ") + (witness).verdict())); \
    } while (false)
