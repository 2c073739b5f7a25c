/*
 * Keeps the ordered rules in step with the settings store and decides whether a jingle goes before
 * a track. A check runs from considers() to choose(), which finds the rule through matchRule(),
 * draws a file from its sources and works out the mix point. The decision itself changes nothing;
 * recordUse() has to follow an insertion, or the rule's cooldown never starts.
 */
#include "AutoIntroRules.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

#include <limits>

namespace {

bool listHolds(const QStringList& list, const QString& text)
{
    return list.contains(text, Qt::CaseInsensitive);
}

// With tagsMatchAll the first missing tag decides, otherwise the first one carried does. Reaching
// the end therefore means that all were carried in the one case and none in the other, which is
// just the value of tagsMatchAll.
bool tagsPass(const AutoIntroRule& rule, const QStringList& tags)
{
    if (rule.mustTags.isEmpty())
        return true;
    for (const QString& tag : rule.mustTags) {
        const bool carried = listHolds(tags, tag);
        if (rule.tagsMatchAll && !carried)
            return false;
        if (!rule.tagsMatchAll && carried)
            return true;
    }
    return rule.tagsMatchAll;
}

bool applies(const AutoIntroRule& rule, const Track& track, const QDateTime& now, int roll,
             const QString& previousType)
{
    if (!rule.enabled || rule.sources.isEmpty() || !rule.conditionMatches(track))
        return false;
    if (!rule.skipFileTypes.isEmpty() && listHolds(rule.skipFileTypes, track.category))
        return false;
    if (!tagsPass(rule, track.tags) || !rule.cooldownElapsed(now))
        return false;
    if (!previousType.isEmpty() && listHolds(rule.skipAfterTypes, previousType))
        return false;
    // A probability of 30 passes the rolls 0 to 29. Capping the roll at 99 makes 100 pass for
    // every roll, and the test against 0 keeps a negative roll from firing a rule set to 0.
    return rule.probability > 0 && qMin(roll, 99) < rule.probability;
}

// The mix point in whole milliseconds of a point in seconds.
int millisecondsOf(double seconds)
{
    const double ms = seconds * 1000.0;
    // Capped before the cast, because a double too large for an int has no defined conversion.
    // Fractions are cut off: 12.3456 seconds give 12345.
    return ms >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(ms);
}

}  // namespace

QString AutoIntroRules::jingleCategory()
{
    return QStringLiteral("Jingle");
}

void AutoIntroRules::load()
{
    const QSettings store;
    enabled = store.value("autointro/enabled", false).toBool();
    rules.clear();
    const QJsonArray array = QJsonDocument::fromJson(store.value("autointro/rules").toByteArray()).array();
    for (const QJsonValue& element : array)
        rules << AutoIntroRule::fromJson(element.toObject());
}

void AutoIntroRules::save() const
{
    QJsonArray array;
    for (const AutoIntroRule& rule : rules)
        array.append(rule.toJson());
    QSettings store;
    store.setValue("autointro/enabled", enabled);
    store.setValue("autointro/rules", QJsonDocument(array).toJson(QJsonDocument::Compact));
}

int AutoIntroRules::matchRule(const Track& track, const QDateTime& now, int roll, const QString& previousType) const
{
    if (!enabled || track.isCommand || track.isStream || rules.isEmpty())
        return -1;
    for (int i = 0; i < rules.size(); ++i) {
        if (applies(rules.at(i), track, now, roll, previousType))
            return i;
    }
    return -1;
}

// Changes the rules in memory only; the caller has to call save() to keep the result. Rules
// sharing a name are all switched and each is counted.
int AutoIntroRules::setEnabledByName(const QStringList& lowerNames, bool on)
{
    int found = 0;
    for (AutoIntroRule& rule : rules) {
        if (lowerNames.contains(rule.name.toLower())) {
            rule.enabled = on;
            ++found;
        }
    }
    return found;
}

bool AutoIntroRules::considers(const Track& target, const QString& categoryBefore) const
{
    return enabled && !target.isCommand && !target.isStream && categoryBefore != jingleCategory();
}

AutoIntroRules::Choice AutoIntroRules::choose(Track target, const TrackParams& targetParams, const QDateTime& now,
                                              int roll, int draw, const QString& previousType) const
{
    Choice choice;
    // `target` is the method's own copy, so the caller's track keeps its tags.
    target.tags = targetParams.tags;
    const int index = matchRule(target, now, roll, previousType);
    if (index < 0)
        return choice;
    const AutoIntroRule& rule = rules.at(index);
    choice.jinglePath = rule.pickSource(draw, &choice.problems);
    // The rule index is still -1 here, so a matching rule without files inserts nothing, and no
    // later rule is tried in its place. The problems found on the way are still returned.
    if (choice.jinglePath.isEmpty())
        return choice;
    choice.rule = index;
    const double point = rule.positionSeconds(targetParams.intro, targetParams.fadeIn);
    if (point > 0.0)
        choice.segue = SegueOverride{millisecondsOf(point), -1};
    return choice;
}

void AutoIntroRules::recordUse(int rule, const QDateTime& when)
{
    if (rule < 0 || rule >= rules.size())
        return;
    rules[rule].lastUsed = when;
    // Writes the switch and all rules, not just the one stamped, so this object must hold the
    // current state of the store.
    save();
}

QString AutoIntroRules::insertionLogLine(const Choice& choice) const
{
    const QString name = choice.rule >= 0 && choice.rule < rules.size() ? rules.at(choice.rule).name : QString();
    return QStringLiteral("Auto Intro (%1): %2").arg(name, QFileInfo(choice.jinglePath).fileName());
}
