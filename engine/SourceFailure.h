#pragma once

#include <QMediaPlayer>
#include <QString>

// Why the air gives up on a source, or passes over a cue, where its
// decoder gave no reason of its own: the text the log shows after
// "Playback error: ". Kept in one place for the lanes and the cues; the
// texts are made without allocating, as the air thread makes them.
enum class SourceFailure {
    None,
    StreamDoesNotAnswer,   // no answer from its server
    StreamSendsNoAudio,    // its server answered, and sent no audio
    StreamStoppedSending,  // it sent audio, then none for the air's limit
    FileStalled,           // a file gave audio, then none for the air's limit
    StreamEndedBeforeDue,  // a cued live stream its server closed before its junction
    NoAudio,               // a cued source that ended without any audio
    NotReadyInTime,        // a cue whose audio had not come by the end of its wait
    NoDecoderFree,         // a cue the mixer found no decoder for
};

inline QString describe(SourceFailure failure)
{
    switch (failure) {
    case SourceFailure::None:
        break;
    case SourceFailure::StreamDoesNotAnswer:
        return QStringLiteral("The stream does not answer");
    case SourceFailure::StreamSendsNoAudio:
        return QStringLiteral("The stream sends no audio");
    case SourceFailure::StreamStoppedSending:
        return QStringLiteral("The stream stopped sending");
    case SourceFailure::FileStalled:
        return QStringLiteral("Reading the file stalled");
    case SourceFailure::StreamEndedBeforeDue:
        return QStringLiteral("The stream ended before it was due");
    case SourceFailure::NoAudio:
        return QStringLiteral("No audio to play");
    case SourceFailure::NotReadyInTime:
        return QStringLiteral("Not ready in time");
    case SourceFailure::NoDecoderFree:
        return QStringLiteral("No decoder free to open it");
    }
    return {};
}

// The media player's kind of error for a source the air gave up on: a
// file's is the disk's, a stream's the network's.
inline QMediaPlayer::Error errorKindOf(SourceFailure failure)
{
    return failure == SourceFailure::FileStalled ? QMediaPlayer::ResourceError : QMediaPlayer::NetworkError;
}

// Why a stream that gave no audio at all failed: whether its server
// answered.
inline SourceFailure silentStreamFailure(bool answered)
{
    return answered ? SourceFailure::StreamSendsNoAudio : SourceFailure::StreamDoesNotAnswer;
}
