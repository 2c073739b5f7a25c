#pragma once

#include "ProcessorHoldWatch.h"

#include <QString>
#include <QtGlobal>

#include <vector>

// Whether what a listening test heard of the air can judge the program,
// from what the air and the machine went through while it listened
// (AirWitness gathers it): the program lost audio when a lane it played
// had nothing to mix, or when the air's stream ran dry and the machine
// cannot have emptied it; what was heard cannot judge the program when the
// stream ran dry only where the machine emptied it.
//
// The machine empties the stream by holding a thread on the way (the sound
// server's, the air's own) off every processor for as long as the stream
// holds, or by holding up that long the processor where it sleeps (its
// timer fires late) or where it may have been woken unseen
// (ProcessorHoldWatch): a null output thread that wakes that late catches
// up at once on what it should have played, and finds
// the stream empty. The air hears of the dry stream once the thread held runs again
// (the server reports it, or the air itself comes back to it), so a dry
// stream is owed to a hold-up that ended at most about what the stream
// holds before the air heard of it. Every dry stream must be owed to one:
// one that the program caused early in a listen is not excused by a
// hold-up later in it, nor by one that ended long before, when the stream
// had long refilled. A hold-up counts for the machine's part of it only:
// the time the program's own threads ran where they could keep the held
// thread waiting (Span::programRanMs) is the program's, taken off its
// start. A lane that starved is always the program's loss.
//
// A pure function of what was seen; made and read on the test's thread.
class ListenVerdict
{
public:
    // The air's stream.
    struct Stream
    {
        qint64 holdsMs = 0;         // what it holds
        qint64 emptyingHoldMs = 0;  // a hold-up on the way this long empties it
    };

    struct Seen
    {
        qint64 fromMs = 0;  // when the listen began, on the watch's clock
        // When the air heard of each time the stream ran dry in the listen,
        // oldest first, and how many more ran dry whose time was no longer
        // kept.
        std::vector<qint64> dryStreamMs;
        qint64 dryStreamsUnkept = 0;
        qint64 starvedLanes = 0;
        qint64 lateTicks = 0;
        // The hold-ups the watch saw, from a while before the listen on.
        std::vector<ProcessorHoldWatch::Span> holdUps;
    };

    enum class Outcome {
        LostNoAudio,              // judge: nothing was lost
        ProgramLostAudio,         // judge: the program lost audio
        MachineEmptiedTheStream,  // skip: what was heard cannot judge the program
    };

    ListenVerdict(Seen seen, Stream stream);

    Outcome outcome() const { return m_outcome; }
    bool programLostAudio() const { return m_outcome == Outcome::ProgramLostAudio; }
    bool machineEmptiedTheStream() const { return m_outcome == Outcome::MachineEmptiedTheStream; }

    // What happened in the listen and what follows, in a sentence.
    QString text() const;

    // The watch may see a hold-up end up to this much after the air heard
    // of the dry stream it caused (two of its looks late, on a busy machine).
    static constexpr qint64 watchLateMs = ProcessorHoldWatch::maxGapMs;

private:
    // The longest run of the machine's hold-ups that ended where dry stream
    // `dryMs` can be owed to it, the program's part of each taken off when
    // `machineOnly`.
    ProcessorHoldWatch::Hold holdBefore(qint64 dryMs, bool machineOnly) const;
    bool isOwed(qint64 dryMs) const;
    Outcome judge() const;
    QString whyNotOwed(qint64 dryMs) const;
    QString countsText() const;

    Seen m_seen;
    Stream m_stream;
    Outcome m_outcome = Outcome::LostNoAudio;
};
