#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// A tag filter of the playlist generator: an include group admits a track
// carrying at least one of its tags, an exclude group rejects a track
// carrying any of them.
struct GeneratorTagGroup
{
    bool exclude = false;
    QStringList tags;

    bool operator==(const GeneratorTagGroup&) const = default;
};

// A forbidden succession: a track carrying `tag` may not directly follow a
// track carrying `afterTag`.
struct CannotFollowRule
{
    QString tag;
    QString afterTag;

    bool operator==(const CannotFollowRule&) const = default;
};

// The rules that steer a playlist generation run, kept under the settings
// group "generator". A default value holds the defaults; load() starts from
// them, so an absent key never leaves a field unset. Saving writes all eleven
// keys; several include (or exclude) groups are stored as one list of tags
// and so load back as one group.
struct GeneratorSettings
{
    int noRepeatArtistMin = 60;  // minutes; 0 switches the rule off
    int noRepeatTitleMin = 180;
    int noRepeatAlbumMin = 30;
    bool useRatings = true;
    int minRating = 0;  // 1 to 10; 0 means no minimum (only with useRatings)
    QList<GeneratorTagGroup> tagGroups;
    QStringList genres;  // empty admits every genre
    int minYear = 0;     // 0 means no bound
    int maxYear = 0;
    QList<CannotFollowRule> cannotFollow;

    bool operator==(const GeneratorSettings&) const = default;

    static GeneratorSettings load();
    void save() const;

    // The texts the generator window shows and the store holds: the tags of
    // every include (or exclude) group in order, joined by ", "; the genres
    // joined by ", "; one "<tag> after <afterTag>" line per rule.
    QStringList includeTags() const;
    QStringList excludeTags() const;
    QString includeTagsText() const;
    QString excludeTagsText() const;
    QString genresText() const;
    QString cannotFollowText() const;

    // Replaces the tag groups with those of the window's two fields: for each
    // field whose trimmed text is not empty, its comma list (see commaList)
    // becomes an include group, then an exclude group, when it holds a tag.
    void setTagGroupsFromTexts(const QString& includeText, const QString& excludeText);

    // The text split at every comma, parts that are empty before trimming
    // dropped, every other part trimmed (so a part of blanks gives an empty
    // entry).
    static QStringList commaList(const QString& text);

    // The rules of a text of lines "<tag> after <afterTag>": the first
    // " after " (any letter case) after the line's first character splits a
    // line; both sides are trimmed and must not be empty. Other lines are
    // dropped.
    static QList<CannotFollowRule> parseCannotFollow(const QString& text);
    static QString cannotFollowText(const QList<CannotFollowRule>& rules);
};
