/*
 * Converts the generator's rules between the struct's fields, the texts a user edits and the keys
 * of a QSettings store. load() and setTagGroupsFromTexts() share the same comma splitting, and
 * save() stores the joined texts, so what is written in one place is readable in the other. The
 * joined text has no escapes: an entry that itself holds a comma comes back as two.
 */
#include "GeneratorSettings.h"

#include <QSettings>

namespace {

const QString separator = QStringLiteral(", ");
// The blanks belong to the separator, so a tag such as "afternoon" does not split a rule.
const QString afterWord = QStringLiteral(" after ");

QStringList tagsOfGroups(const QList<GeneratorTagGroup>& groups, bool exclude)
{
    // Group borders vanish and duplicates stay: groups (a, b) and (b, c) give a, b, b, c.
    QStringList tags;
    for (const GeneratorTagGroup& group : groups) {
        if (group.exclude == exclude)
            tags << group.tags;
    }
    return tags;
}

// The stored comma list of one key: trimmed as a whole, then split.
QStringList storedList(const QSettings& store, const QString& key)
{
    // An absent key reads as an empty text. Blanks are trimmed first because commaList() would
    // turn them into one empty entry rather than an empty list.
    const QString text = store.value(key).toString().trimmed();
    return text.isEmpty() ? QStringList() : GeneratorSettings::commaList(text);
}

void appendGroup(QList<GeneratorTagGroup>& groups, bool exclude, const QStringList& tags)
{
    if (!tags.isEmpty())
        groups << GeneratorTagGroup{exclude, tags};
}

}  // namespace

GeneratorSettings GeneratorSettings::load()
{
    const QSettings store;
    GeneratorSettings settings;
    // The freshly built struct supplies the fallbacks, so the defaults are stated in one place. A
    // stored value that is not a number becomes 0, not the default.
    settings.noRepeatArtistMin = store.value("generator/noRepeatArtistMin", settings.noRepeatArtistMin).toInt();
    settings.noRepeatTitleMin = store.value("generator/noRepeatTitleMin", settings.noRepeatTitleMin).toInt();
    settings.noRepeatAlbumMin = store.value("generator/noRepeatAlbumMin", settings.noRepeatAlbumMin).toInt();
    settings.useRatings = store.value("generator/useRatings", settings.useRatings).toBool();
    settings.minRating = store.value("generator/minRating", settings.minRating).toInt();
    // Include before exclude, as in setTagGroupsFromTexts(); operator== compares the groups in
    // order.
    appendGroup(settings.tagGroups, false, storedList(store, QStringLiteral("generator/includeTags")));
    appendGroup(settings.tagGroups, true, storedList(store, QStringLiteral("generator/excludeTags")));
    settings.genres = storedList(store, QStringLiteral("generator/genres"));
    settings.minYear = store.value("generator/minYear", 0).toInt();
    settings.maxYear = store.value("generator/maxYear", 0).toInt();
    settings.cannotFollow = parseCannotFollow(store.value("generator/cannotFollow").toString());
    return settings;
}

void GeneratorSettings::save() const
{
    QSettings store;
    store.setValue("generator/noRepeatArtistMin", noRepeatArtistMin);
    store.setValue("generator/noRepeatTitleMin", noRepeatTitleMin);
    store.setValue("generator/noRepeatAlbumMin", noRepeatAlbumMin);
    store.setValue("generator/useRatings", useRatings);
    store.setValue("generator/minRating", minRating);
    store.setValue("generator/includeTags", includeTagsText());
    store.setValue("generator/excludeTags", excludeTagsText());
    store.setValue("generator/genres", genresText());
    store.setValue("generator/minYear", minYear);
    store.setValue("generator/maxYear", maxYear);
    store.setValue("generator/cannotFollow", cannotFollowText());
}

QStringList GeneratorSettings::includeTags() const
{
    return tagsOfGroups(tagGroups, false);
}

QStringList GeneratorSettings::excludeTags() const
{
    return tagsOfGroups(tagGroups, true);
}

QString GeneratorSettings::includeTagsText() const
{
    return includeTags().join(separator);
}

QString GeneratorSettings::excludeTagsText() const
{
    return excludeTags().join(separator);
}

QString GeneratorSettings::genresText() const
{
    return genres.join(separator);
}

QString GeneratorSettings::cannotFollowText() const
{
    return cannotFollowText(cannotFollow);
}

void GeneratorSettings::setTagGroupsFromTexts(const QString& includeText, const QString& excludeText)
{
    tagGroups.clear();
    // A field of blanks must stop here, or it would become a group with one empty tag. A lone ","
    // passes this test but yields no parts, and appendGroup() then adds nothing.
    if (!includeText.trimmed().isEmpty())
        appendGroup(tagGroups, false, commaList(includeText));
    if (!excludeText.trimmed().isEmpty())
        appendGroup(tagGroups, true, commaList(excludeText));
}

QStringList GeneratorSettings::commaList(const QString& text)
{
    // Skipping happens before trimming: "rock,, pop , " gives "rock", "pop" and an empty entry
    // from the last blank.
    QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString& part : parts)
        part = part.trimmed();
    return parts;
}

QList<CannotFollowRule> GeneratorSettings::parseCannotFollow(const QString& text)
{
    QList<CannotFollowRule> rules;
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // A result of -1 means no separator, 0 a line that begins with it; both drop the line.
        const int at = line.indexOf(afterWord, 0, Qt::CaseInsensitive);
        if (at <= 0)
            continue;
        // Only the first separator counts: "News AFTER Jingle after Ad" gives tag "News" and
        // afterTag "Jingle after Ad". Trimming also removes the carriage return of a Windows line
        // end.
        CannotFollowRule rule{line.left(at).trimmed(), line.mid(at + afterWord.size()).trimmed()};
        if (!rule.tag.isEmpty() && !rule.afterTag.isEmpty())
            rules << rule;
    }
    return rules;
}

QString GeneratorSettings::cannotFollowText(const QList<CannotFollowRule>& rules)
{
    QStringList lines;
    for (const CannotFollowRule& rule : rules)
        lines << rule.tag + afterWord + rule.afterTag;
    return lines.join(QLatin1Char('\n'));
}
