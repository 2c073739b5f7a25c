#pragma once

#include "Track.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// One auto-intro rule: which music tracks get a jingle in front of them,
// from which files the jingle is drawn, and where the music comes in. Kept
// as one JSON object in the "autointro/rules" array (see AutoIntroRules).
//
// The rule a reader must know: a rule without sources never applies, and
// reading a stored object never fails: every key that is absent or of the
// wrong type keeps the default of a new rule.
struct AutoIntroRule
{
    // `position`: where the jingle sits against the point (stored and edited;
    // the placement always uses the point as the jingle's mix point).
    enum Position { StartAt = 0, EndAt = 1 };
    // `posValue`: where the point comes from.
    enum PositionValue { FixedSeconds = 0, IntroMark = 1, FadeInLength = 2 };

    QString name;
    bool enabled = true;
    QStringList sources;  // jingle files, folders, M3U or M3U8 playlists
    int probability = 100;  // percent; 0 or less never fires, 100 or more always
    QString condField;      // "", "artist", "title", "album", "genre", "comment", "year" or "duration"
    QString condValue;      // a text, a number, or a range such as "1990-1999"
    QStringList skipAfterTypes;  // categories of the track before that rule the rule out
    QStringList skipFileTypes;   // categories of the target track that rule it out
    QStringList mustTags;
    bool tagsMatchAll = false;
    int position = StartAt;
    int posValue = FixedSeconds;
    double positionSecs = 0.0;
    int cooldownSecs = 0;  // 0 or less: no cooldown
    QDateTime lastUsed;    // local time; invalid until the rule first inserts a jingle

    bool operator==(const AutoIntroRule&) const = default;

    // All keys; "lastUsed" only while it is valid, to whole seconds.
    QJsonObject toJson() const;
    static AutoIntroRule fromJson(const QJsonObject& object);

    // The condition on the target track: a text field contains the value
    // (any letter case); "year" and "duration" (seconds) equal a number or
    // lie in an inclusive range "low-high". No field, no value or an unknown
    // field lets every track through.
    bool conditionMatches(const Track& track) const;

    // Whether the cooldown lets the rule fire at `now`. A last use later than
    // now blocks it until the clock has passed it by the cooldown.
    bool cooldownElapsed(const QDateTime& now) const;

    // The placement point in seconds: the target's intro mark or fade-in
    // length for those value types when above 0, else positionSecs.
    double positionSeconds(qint64 introMs, qint64 fadeInMs) const;

    // The jingle files of the sources, in source order, duplicates kept: a
    // folder gives its audio files (not recursive, hidden ones left out,
    // sorted by name, absolute paths); an M3U or M3U8 playlist its entries,
    // unchecked; an existing audio file itself, as written. The file system
    // is read on every call. A playlist the reader refuses (not a regular
    // file, or too large) gives nothing and, with `problems`, a line saying
    // so: "Auto Intro: playlist not read (<why>): <path>".
    static QStringList sourceFiles(const QStringList& sources, QStringList* problems = nullptr);

    // The file at |n| modulo the count of sourceFiles(sources); empty when
    // the sources give no file. Every n, the most negative one included,
    // lands inside the list. `problems` as for sourceFiles.
    QString pickSource(int n, QStringList* problems = nullptr) const;
};
