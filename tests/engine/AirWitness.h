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

#include "AirHealth.h"

#include <QString>

class AirWitness
{
public:
    // Watches from now on.
    AirWitness() : m_before(AirHealth::counts()) {}

    // Whether the program lost audio since the witness was made: a lane
    // starved or the stream ran dry.
    bool programLostAudio() const
    {
        const AirHealth::Counts since = AirHealth::since(m_before);
        return since.starvedLanes > 0 || since.dryStreams > 0;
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
    AirHealth::Counts m_before;
};
