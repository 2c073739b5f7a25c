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
// A stream that ran dry each time just after the machine kept a thread on
// its way to the null output (the sound server's, the air's own) off every
// processor for longer than the stream holds, or left it asleep that long
// on a processor it held up, or held up that long a processor that the
// sound server's thread may have been woken onto unseen, the watch held up
// with it (ProcessorHoldWatch), lost its audio to the
// machine: no program could have kept it. What was heard then cannot judge
// the program, and the test says so and ends as skipped
// (SKIP_IF_THE_MACHINE_EMPTIED_THE_STREAM). ListenVerdict decides it.

#include "AirHealth.h"
#include "AirMixer.h"
#include "DryStreamTrace.h"
#include "ListenVerdict.h"
#include "ProcessorHoldWatch.h"

#include <QString>
#include <QTest>

#include <utility>
#include <vector>

class AirWitness
{
public:
    // Watches from now on.
    AirWitness() : m_before(AirHealth::counts()), m_fromMs(ProcessorHoldWatch::nowMs())
    {
        ProcessorHoldWatch::shared().lookForThreadsNow();
        DryStreamTrace::startIfAsked();
    }

    // With traces asked for (DryStreamTrace), a listen that failed or in
    // which the stream ran dry leaves its trace (once, however often the
    // witness was copied).
    ~AirWitness()
    {
        if (!DryStreamTrace::isOn())
            return;
        const bool failed = QTest::currentTestFailed();
        if (failed || AirHealth::since(m_before).dryStreams > 0) {
            ListenVerdict::Seen seen = this->seen();
            const QString withStalls = ListenVerdict(seen, stream).text();
            std::erase_if(seen.holdUps, [](const ProcessorHoldWatch::Span& span) {
                return span.thread.contains(QStringLiteral("processor held up"));
            });
            DryStreamTrace::write(m_fromMs, m_before, withStalls,
                                  ListenVerdict(std::move(seen), stream).text(), failed);
        }
    }

    // A hold-up this long empties the stream. It holds sinkBufferMs, less
    // what is on its way as a rule: the tick the device plays ahead, the
    // tick asked for, and the turns the sound server's thread and the
    // client loop take to pass it on (a tick's worth on a busy machine).
    // Once the hold-up ends, the air refills the stream only at its next
    // tick: it writes on its own clock, not when the server asks, and its
    // tick late from the hold-up can come before the server's request, so
    // up to a tick later still. The watch may also see a hold-up up to two
    // of its looks late.
    static constexpr qint64 emptyingHoldMs = AirMixer::sinkBufferMs - 4 * AirMixer::tickMs - 10;
    static constexpr ListenVerdict::Stream stream{AirMixer::sinkBufferMs, emptyingHoldMs};
    // Hold-ups that began this long before the listen may still have
    // emptied the stream in it.
    static constexpr qint64 holdUpsLookedBackMs = 2000;

    // What the air and the machine went through since the witness was
    // made, judged.
    ListenVerdict judged() const { return ListenVerdict(seen(), stream); }

    // What the air and the machine went through since the witness was made.
    ListenVerdict::Seen seen() const
    {
        const AirHealth::Counts since = AirHealth::since(m_before);
        ListenVerdict::Seen seen;
        seen.fromMs = m_fromMs;
        AirHealth::DryStreamTimes dry = AirHealth::dryStreamTimesSince(m_before);
        seen.dryStreamMs = std::move(dry.ms);
        seen.dryStreamsUnkept = dry.unkept;
        seen.starvedLanes = since.starvedLanes;
        seen.lateTicks = since.lateTicks;
        seen.holdUps = ProcessorHoldWatch::shared().spansBetween(m_fromMs - holdUpsLookedBackMs,
                                                                 ProcessorHoldWatch::nowMs());
        return seen;
    }

    // A command takes back what the air had queued (AirMixer::replaceableFrom)
    // from two device blocks and a little past what the server holds: one
    // block the server may have read unseen, the rest for the way to it.
    // The output checks the piece against where the server reads as it
    // writes it, and makes it again from further on when the server has
    // read into it (PulseSink::replace), however long the program's own
    // threads were held up before. What it cannot see is the way after the
    // write: a hold-up of the sound server's main thread longer than the
    // rest, while the piece is on its way, lets the null output play on
    // past where the piece begins, and what it then plays skips or repeats
    // a little for the machine.
    static constexpr qint64 takeBackWayMs = AirMixer::deviceLatencyMs + 5;

    // The machine's longest hold-up of the sound server's main thread (a
    // run of them, what the program's own threads ran meanwhile taken off)
    // while a command given at one of `commandsMs` (on the watch's clock)
    // was on its way, described; empty when none lasted takeBackWayMs. The
    // program's own threads (the air, the client's loop) do not count: the
    // piece is checked as it is written, after any hold-up of theirs. A
    // stall the watch could not see through counts, as it may have held
    // the main thread unseen (ProcessorHoldWatch::heldUnseenBy).
    QString heldUpATakeBack(const std::vector<qint64>& commandsMs) const
    {
        const ProcessorHoldWatch& watch = ProcessorHoldWatch::shared();
        for (const qint64 commandMs : commandsMs) {
            std::vector<ProcessorHoldWatch::Span> spans
                = watch.spansBetween(commandMs, commandMs + AirMixer::deviceLatencyMs + takeBackWayMs);
            std::erase_if(spans, [](const ProcessorHoldWatch::Span& span) {
                return !span.thread.startsWith(QStringLiteral("the sound server's main thread"));
            });
            const ProcessorHoldWatch::Hold hold = ProcessorHoldWatch::longestRun(std::move(spans));
            if (hold.lengthMs - hold.programRanMs >= takeBackWayMs)
                return QStringLiteral("the machine held %1 for %2 ms while the command given %3 ms into the listen "
                                      "was on its way")
                    .arg(hold.describeThreads())
                    .arg(hold.lengthMs - hold.programRanMs)
                    .arg(commandMs - m_fromMs);
        }
        return {};
    }

    // Whether the sound server found the air's stream empty only just
    // after the machine held a thread on the way for long enough to empty
    // it, with no lane of the air starved.
    bool machineEmptiedTheStream() const { return judged().machineEmptiedTheStream(); }

    // Whether the program lost audio since the witness was made: a lane
    // starved, or the stream ran dry when the machine did not empty it.
    bool programLostAudio() const { return judged().programLostAudio(); }

    // What happened since the witness was made, in a sentence.
    QString verdict() const { return judged().text(); }

    // The same for a test that recorded the null output's monitor, which
    // lacks `recordingLostMs` of audio (TimedMonitor::lostMs()): when the
    // program lost none, a silence in the recording is the recorder's.
    QString recordingVerdict(qint64 recordingLostMs) const
    {
        const ListenVerdict listen = judged();
        QString text = listen.text();
        if (!listen.programLostAudio())
            text += QStringLiteral("; so a silence inside a row is the recorder's (the monitor or its recorder "
                                   "lost the audio), not the program's");
        text += QStringLiteral("; by its pace the recording lacks %1 ms of audio (a few either way when it lost "
                               "none)")
                    .arg(recordingLostMs);
        return text;
    }

private:
    AirHealth::Counts m_before;
    qint64 m_fromMs;
};

// Ends the running test as skipped when `listen` (a ListenVerdict) says
// the machine emptied the air's stream: what was heard has a hole that says
// nothing of the program.
#define SKIP_IF_THE_VERDICT_PUTS_THE_HOLE_ON_THE_MACHINE(listen)                                       \
    do {                                                                                            \
        const ListenVerdict& judgedListen = (listen);                                               \
        if (judgedListen.machineEmptiedTheStream())                                                 \
            QSKIP(qPrintable(QStringLiteral("what was heard cannot judge the program: ") + judgedListen.text())); \
    } while (false)

// The same for what `witness` watched.
#define SKIP_IF_THE_MACHINE_EMPTIED_THE_STREAM(witness) SKIP_IF_THE_VERDICT_PUTS_THE_HOLE_ON_THE_MACHINE((witness).judged())
