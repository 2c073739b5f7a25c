#pragma once

#include "FrameFade.h"
#include "LaneMarks.h"
#include "ReturnRamp.h"
#include "SourceFailure.h"

#include <QtGlobal>
#include <QUrl>

#include <array>

class DecoderThread;

// One deck's lane in the air mixer: the source it plays (a decoder and the
// serials its audio carries), whether it plays, its level and fade, and
// where in its source each stretch of the mixed output came from. Plain
// data with small helpers; AirMixer drives it on the air thread, where
// nothing of it allocates.
class MixerLane
{
public:
    // Where a stretch of mixed output came from in the lane's source, so the
    // position heard can be told once the output has played it.
    struct Mark
    {
        qint64 outputFrame = 0;
        qint64 frames = 0;
        quint64 serial = 0;
        qint64 sourceFrame = 0;
    };

    DecoderThread* decoder = nullptr;
    quint64 commandSequence = 0;  // the last command of the lane's deck handled here
    QUrl source;
    quint64 sourceSerial = 0;
    quint64 serial = 0;
    bool hasSource = false;  // a source is loaded (or loading) and has not failed to open
    // A network source stopped: its connection was let go and is made again
    // when the lane plays.
    bool disconnected = false;
    bool playing = false;
    // The source played to its end (or failed) and nothing was asked of
    // the lane since.
    bool ended = false;
    qint64 startsAtFrame = 0;  // output frame from which the lane is mixed
    bool primed = false;  // audio has come since the lane (re)started waiting for it
    bool fed = false;     // the source has given audio since the lane (re)started
    qint64 durationMs = 0;
    qint64 positionFrame = 0;  // source frame after the last one mixed

    FrameFade fade;
    float level = 1.0f;         // the level under the fade (master volume, ducking)
    float appliedLevel = 1.0f;  // where the level ramp has got to
    // How audio that comes back to the lane mid-source rises.
    ReturnRamp ramp;

    // The time limit of the lane's row (a stream's), if it has one.
    StreamLimit limit;

    // The level trigger of the automatic mix: the source position from which
    // the lane's own level has stayed at or below the trigger, -1 above it.
    qint64 quietSinceFrame = -1;

    // Stall reporting: since when the playing lane has had no audio.
    qint64 starvedSinceFrame = -1;
    bool stallReported = false;
    // The decoder's count of frames delivered as the air last saw it, and
    // the output frame at which the air saw it grow: a source still coming
    // in, however slowly, has not stalled since then.
    qint64 deliveredSeen = -1;
    qint64 progressSeenFrame = -1;
    // Why the air gave up on the lane's source before it ended: it gave no
    // audio for so long that it counts as failed.
    SourceFailure gaveUp = SourceFailure::None;
    // The wait for a file's second before the lane plays (see
    // AirMixer::filePrimeMs): the end of the queue (an output frame) at the
    // take that first found less, -1 while none did; and whether it has
    // lasted long enough, decided once for each take (the lane then plays
    // with less).
    qint64 primeWaitSince = -1;
    bool primeWaitOver = false;

    qint64 lastReportedMs = -1;
    quint64 lastReportedSerial = 0;
    qint64 lastReportFrame = 0;

    // Output frame after the last frame the lane added to the mix (0 when
    // it has added none): a lane that starts again is mixed from there at
    // the earliest, so no frame holds its audio twice.
    qint64 soundsUntil = 0;
    // The lane is mixed again from this output frame in the take under way
    // (its part of the queued mix was taken back, or it starts there); -1:
    // it goes on from the end of what was mixed, as usual.
    qint64 remixFrom = -1;

    // What the lane was at the start of a block it mixed: where its mix may
    // be taken back to, for as long as the output can still replace it.
    struct State
    {
        qint64 outputFrame = 0;
        quint64 serial = 0;
        qint64 positionFrame = 0;
        FrameFade fade;
        float appliedLevel = 1.0f;
        ReturnRamp ramp;
        StreamLimit limit;
        qint64 quietSinceFrame = -1;
        bool primed = false;
        bool fed = false;
        qint64 starvedSinceFrame = -1;
        bool stallReported = false;
    };

    // The lane plays a new source from its start: level trigger, stall and
    // position bookkeeping start afresh.
    void restart(quint64 newSerial, qint64 startFrame)
    {
        serial = newSerial;
        positionFrame = startFrame;
        primed = false;
        fed = false;
        quietSinceFrame = -1;
        starvedSinceFrame = -1;
        stallReported = false;
        deliveredSeen = -1;
        progressSeenFrame = -1;
        gaveUp = SourceFailure::None;
        ramp.clear();
        waitForAudioAfresh();
    }

    // The lane waits for its audio afresh (it starts, or audio came).
    void waitForAudioAfresh()
    {
        primeWaitSince = -1;
        primeWaitOver = false;
    }

    // The marks of what was mixed and not yet heard, oldest first. They are
    // kept in a ring of fixed size: when more are waiting than it holds
    // (never, with the output's short buffer), the oldest goes.
    void addMark(const Mark& mark);
    void clearMarks() { m_markCount = 0; }
    // The position heard at output frame `frame`, from the marks; -1 when
    // the marks say nothing of it.
    qint64 sourceFrameAt(qint64 frame, quint64* markSerial) const;
    void dropMarksBefore(qint64 frame);
    // The marks of output frames from `frame` on go (the output will play
    // something else there).
    void dropMarksFrom(qint64 frame);

    // Notes the lane's state at the start of a block it mixes at
    // `outputFrame`; the oldest go when the ring is full (a second and more
    // behind, long played).
    void noteState(qint64 outputFrame);
    // The first state noted at or after `outputFrame` for the lane's
    // present serial; null when there is none.
    const State* stateFrom(qint64 outputFrame) const;
    // The lane takes up `state` again (its source's audio must be put back
    // to the same place).
    void restore(const State& state);
    void dropStatesFrom(qint64 outputFrame);
    // The lane as it stands, as the state of a block at `outputFrame`.
    State currentState(qint64 outputFrame) const;

    // The lane's course from output frame `from` on, as it is before a take
    // changes it: its marks and states from there, and the lane as it
    // stands at `end`, the end of what was mixed. The air mixer keeps it
    // until the output has written the take's piece (a piece it refuses is
    // made again from it, AirMixer::pieceRefused()).
    void keepCourse(qint64 from, qint64 end);
    // Whether all of it was kept (there was room for its marks and states).
    bool keptWholeCourse() const { return m_kept.whole; }
    // The lane's state at output frame `frame` of its kept course: that of
    // the block it falls in, moved on by what the lane mixed of it before
    // `frame` (its position, its fade). The first state kept when `frame`
    // lies before it, the lane as it stood at the end when after.
    State keptStateAt(qint64 frame) const;
    // Where the lane had sounded until at the end of its kept course.
    qint64 keptSoundsUntil() const { return m_kept.soundsUntil; }
    // The marks and states from the kept course's start on are those kept,
    // up to output frame `to`.
    void restoreKeptCourse(qint64 to);

private:
    static constexpr int markCapacity = 1024;
    // A block's state every 10 ms: two and a half seconds of them.
    static constexpr int stateCapacity = 256;
    // What a kept course holds at most: more than a take may replace (a
    // block's state every 10 ms, a mark or a few each).
    static constexpr int keptMarkCapacity = 256;
    static constexpr int keptStateCapacity = 64;

    struct KeptCourse
    {
        qint64 from = 0;
        bool whole = false;
        std::array<Mark, keptMarkCapacity> marks;
        int markCount = 0;
        std::array<State, keptStateCapacity> states;
        int stateCount = 0;
        State end;
        qint64 soundsUntil = 0;
    };
    void pushState(const State& state);
    // The first state kept at or after output frame `frame`; the lane as it
    // stood at the end when there is none.
    const State& keptStateFrom(qint64 frame) const;

    const Mark& markAt(int i) const { return m_marks[size_t((m_firstMark + i) % markCapacity)]; }
    Mark& markAt(int i) { return m_marks[size_t((m_firstMark + i) % markCapacity)]; }
    const State& stateAt(int i) const { return m_states[size_t((m_firstState + i) % stateCapacity)]; }

    std::array<Mark, markCapacity> m_marks;
    int m_firstMark = 0;
    int m_markCount = 0;
    std::array<State, stateCapacity> m_states;
    int m_firstState = 0;
    int m_stateCount = 0;
    KeptCourse m_kept;
};
