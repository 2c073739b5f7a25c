#pragma once

#include <QtGlobal>

#include <algorithm>

// What the air mixer times on a row in samples, so that a GUI thread held
// up neither lengthens a stream row nor delays a voiceover. Plain data;
// AirMixer keeps and acts on it on the air thread.

// A stream row's time limit: the row ends `frames` after its first frame
// on air, running on while it is paused or stalled.
struct StreamLimit
{
    qint64 frames = 0;       // 0: no limit
    qint64 startFrame = -1;  // output frame of the row's first frame mixed; -1 before it
    // What follows comes in on the partner lane over this long while the
    // row fades out; 0: it follows on the same lane, as at a track's end.
    int crossfadeMs = 0;

    bool isSet() const { return frames > 0; }
    bool isRunning() const { return frames > 0 && startFrame >= 0; }
    qint64 endFrame() const { return startFrame + frames; }

    bool operator==(const StreamLimit&) const = default;
};

// A voiceover armed on a deck lane's source: the voiceover lane plays from
// its start once that source reaches the mark.
struct VoiceoverMark
{
    int lane = -1;  // the deck lane; -1: nothing armed
    quint64 sourceSerial = 0;
    qint64 markMs = 0;
    bool endsAtMark = false;  // it starts its own length before the mark
    quint64 voiceoverSerial = 0;  // the voiceover lane's audio it starts

    bool isArmed() const { return lane >= 0; }
    // The source position at which it starts, in ms, for a voiceover of
    // `lengthMs` (0 while not known).
    qint64 startMs(qint64 lengthMs) const { return endsAtMark ? std::max<qint64>(0, markMs - lengthMs) : markMs; }
};
