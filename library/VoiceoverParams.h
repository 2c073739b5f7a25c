#pragma once

#include <QDate>
#include <QMetaType>
#include <QString>

// The voiceover part of a track's parameters: a short spoken insert, a file
// or one picked from a folder, laid over the track at a mark. The static
// rules decide on each start of the track whether it plays, which file plays
// and where it starts.
struct VoiceoverParams
{
    // Anchoring of the insert at the mark.
    enum Position { StartAtMark = 0, EndAtMark = 1 };

    qint64 ins = 0;        // the insert mark in ms; the voiceover exists only above 0
    QString source;        // an audio file, or a folder to pick one from
    int position = StartAtMark;
    int probability = 100; // percent chance of playing on a given start
    double level = 1.0;    // linear gain of the insert
    QDate notAfter;        // last day on which it plays; invalid = no limit

    // A voiceover is present when its mark is above 0 and it has a source;
    // otherwise the whole part counts as absent.
    static bool isPresent(const VoiceoverParams& voiceover);

    // Whether the voiceover plays on this start of the track. `chance` is a
    // random whole number 0 to 99 drawn by the caller for this decision.
    static bool shouldPlay(const VoiceoverParams& voiceover, const QDate& today, int chance);

    // The file to play: the source itself when it is a file, else an audio
    // file of the source folder picked by `random` (0 gives the first by
    // name); empty when there is none.
    static QString pickFile(const VoiceoverParams& voiceover, int random);

    // The position in the track, in ms, at which an insert of the given
    // length starts (the length may still be 0, unknown).
    static qint64 startOffset(const VoiceoverParams& voiceover, qint64 voiceoverLengthMs);

    bool operator==(const VoiceoverParams&) const = default;
};

Q_DECLARE_METATYPE(VoiceoverParams)
