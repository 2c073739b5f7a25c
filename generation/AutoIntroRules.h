#pragma once

#include "AutoIntroRule.h"
#include "SegueOverride.h"
#include "Track.h"
#include "TrackParams.h"

#include <QDateTime>
#include <QList>
#include <QString>

// The auto-intro master switch and its ordered rules, stored as
// "autointro/enabled" and "autointro/rules" (the compact JSON array of the
// rules). The main window keeps one for the whole run and the auto-intro
// window edits a copy; every load reads the store again.
//
// The rule a reader must know: rules are tried top down and the first one
// that applies wins; one roll of 0..99 per check serves every rule, so a
// rule passed over on its probability leaves the same roll to the next.
class AutoIntroRules
{
public:
    // The category of a jingle row: a row after one never gets a jingle.
    static QString jingleCategory();

    bool enabled = false;
    QList<AutoIntroRule> rules;

    // Replaces the switch and the rules with the stored ones. Text that is
    // no JSON array gives no rules; an element that is no object gives a
    // default rule. Nothing is reported.
    void load();
    // Writes both keys.
    void save() const;

    // The index of the first rule that applies to the target track at `now`
    // with this roll (0..99) after a track of `previousType` (may be empty),
    // or -1. Always -1 while switched off, for a command row or a stream.
    int matchRule(const Track& track, const QDateTime& now, int roll, const QString& previousType) const;

    // Switches every rule whose name, in lower case, is one of `lowerNames`;
    // returns the number of rules found.
    int setEnabledByName(const QStringList& lowerNames, bool on);

    // --- The check made for the row after the one on air ------------------

    // What one check decided: nothing (rule -1 or no file), or a jingle file
    // to insert before the target row, and the override of the junction from
    // the jingle into the music when the rule's point is above 0.
    struct Choice
    {
        int rule = -1;
        QString jinglePath;
        SegueOverride segue;
        QStringList problems;  // log lines for sources that could not be read

        bool inserts() const { return rule >= 0 && !jinglePath.isEmpty(); }
    };

    // Whether the target row is worth a check at all: switched on, not a
    // command row or a stream, and the row before it (`categoryBefore`,
    // empty for the first row) is not a jingle ("Jingle", letter case
    // counting). The caller reads the target's parameters only after this.
    bool considers(const Track& target, const QString& categoryBefore) const;

    // The decision for a target row that considers() accepted: the target's
    // tags are taken from its stored parameters, the rule from matchRule,
    // the file from pickSource(draw), and the mix point from the rule's
    // position against the parameters' intro mark and fade-in.
    Choice choose(Track target, const TrackParams& targetParams, const QDateTime& now, int roll, int draw,
                  const QString& previousType) const;

    // Records that the rule inserted a jingle at `when` (its cooldown starts)
    // and stores the rules.
    void recordUse(int rule, const QDateTime& when);

    // "Auto Intro (<rule name>): <jingle file name without folder>".
    QString insertionLogLine(const Choice& choice) const;
};
