#pragma once

#include "DecoderThread.h"
#include "ReportQueue.h"

#include <QAudioBuffer>
#include <QMediaPlayer>
#include <QString>
#include <QUrl>

// What the air mixer tells the deck of one lane, in the order it happened.
// The air thread leaves its reports in a queue that the GUI thread empties
// (AirStream), so the air thread never waits on a lock the GUI thread holds.
// A GUI thread that stays away long finds the queue thinned (ReportQueue):
// every state change is there, in order; of the positions and buffers in
// between, what a later one makes worthless may be gone.
struct AirReport
{
    enum class Kind {
        Opened,            // result: the source opened, or why not
        StreamTitle,       // text: a title the stream announced
        Buffer,            // decoded audio as mixed, before level and fade (see audio)
        Position,          // ms: the position heard
        Ended,             // the source played to its end
        Failed,            // error, text: the source failed; flag: the lane went on into its cue
        Stalled,           // flag: no audio comes / it comes again
        StoppedAtSilence,  // the fade ended at silence and stopped the lane; newSerial tags it now
        CueTaken,          // the lane plays the cue cueId: source, result, serial, fadeInMs
        CueFailed,         // text: the cue cueId cannot be played
        LimitReached,      // the row's time limit is reached: its end (or cue) follows
        StartedAtMark,     // the voiceover lane started at the mark of a deck's source
        OutputLost,        // text: the output (this description) stopped playing (every lane)
        OutputBack,        // text: it plays again (every lane)
    };

    // What the report is to a queue that has run out of room: a Position is
    // replaced by the next of its lane and serial, a Buffer is worth what
    // the lane's tap still holds of it; everything else changes the deck's
    // state and is always delivered.
    ReportRole role() const
    {
        switch (kind) {
        case Kind::Position:
            return ReportRole::Position;
        case Kind::Buffer:
            return ReportRole::Audio;
        case Kind::Opened:
        case Kind::StreamTitle:
        case Kind::Ended:
        case Kind::Failed:
        case Kind::Stalled:
        case Kind::StoppedAtSilence:
        case Kind::CueTaken:
        case Kind::CueFailed:
        case Kind::LimitReached:
        case Kind::StartedAtMark:
        case Kind::OutputLost:
        case Kind::OutputBack:
            break;
        }
        return ReportRole::StateChange;
    }

    Kind kind = Kind::Ended;
    int lane = -1;
    // The audio the report is about; the source's serial for Opened and
    // StreamTitle.
    quint64 serial = 0;
    quint64 newSerial = 0;
    quint64 cueId = 0;
    // The last command of the lane's deck that the mixer had handled.
    quint64 sequence = 0;
    qint64 ms = 0;
    int fadeInMs = 0;
    bool flag = false;
    QMediaPlayer::Error error = QMediaPlayer::NoError;
    QString text;
    QUrl source;
    // Buffer: where the audio lies in the lane's tap (AirMixer::laneAudio),
    // its format, and the source frame it starts at. The GUI thread fills
    // `buffer` from it.
    struct Audio
    {
        qint64 position = 0;
        qint64 samples = 0;
        int rate = 0;
        int channels = 0;
        qint64 startFrame = 0;
    };
    Audio audio;
    QAudioBuffer buffer;
    DecoderThread::OpenResult result;
};
