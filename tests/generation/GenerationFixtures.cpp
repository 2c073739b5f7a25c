/*
 * Builds the inputs that generation tests feed in and the plain lists they compare afterwards.
 * Tracks and pools exist in memory only, their paths naming no file created here, while the
 * auto-intro helpers and the snapshot go through the settings store, so what one test stores stays
 * there until something clears it.
 */
#include "GenerationFixtures.h"

#include <QSettings>

PoolTrack poolTrack(const QString& name, qint64 durationMs, const QStringList& tags, int rating)
{
    PoolTrack entry;
    entry.track.artist = name;
    entry.track.title = name;
    entry.track.album = name;
    entry.track.filePath = QStringLiteral("/music/%1.mp3").arg(name);
    entry.track.durationMs = durationMs;
    entry.tags = tags;
    entry.rating = rating;
    return entry;
}

QList<PoolTrack> distinctPool(const QString& prefix, int count, qint64 durationMs)
{
    QList<PoolTrack> pool;
    for (int i = 0; i < count; ++i)
        pool << poolTrack(prefix + QString::number(i), durationMs);
    return pool;
}

ScriptedRandom::ScriptedRandom(QList<quint64> values)
    : m_values(std::make_shared<QList<quint64>>(std::move(values))),
      m_bounds(std::make_shared<QList<quint64>>())
{
}

GeneratorRandom ScriptedRandom::source() const
{
    // The lambda shares both lists with the ScriptedRandom, so every copy draws from the same
    // script and bounds() sees each request. A scripted value is not reduced to the bound: 7
    // scripted for a bound of 5 comes back as 7.
    return [values = m_values, bounds = m_bounds](quint64 bound) -> quint64 {
        bounds->append(bound);
        return values->isEmpty() ? 0 : values->takeFirst();
    };
}

QStringList pathsOf(const QList<Track>& tracks)
{
    QStringList paths;
    for (const Track& track : tracks)
        paths << track.filePath;
    return paths;
}

AutoIntroRule namedRule(const QString& name, const QDateTime& lastUsed)
{
    AutoIntroRule rule;
    rule.name = name;
    rule.sources = {QStringLiteral("/jingles/") + name + QStringLiteral(".mp3")};
    rule.lastUsed = lastUsed;
    return rule;
}

void storeAutoIntro(bool enabled, const QList<AutoIntroRule>& rules)
{
    AutoIntroRules store;
    store.enabled = enabled;
    store.rules = rules;
    store.save();
}

AutoIntroRules storedAutoIntro()
{
    AutoIntroRules store;
    store.load();
    return store;
}

QStringList ruleNames(const QList<AutoIntroRule>& rules)
{
    QStringList names;
    for (const AutoIntroRule& rule : rules)
        names << rule.name;
    return names;
}

QVariantMap settingsSnapshot()
{
    const QSettings settings;
    // The map sorts by key, so two snapshots compare equal whatever order the store lists its keys
    // in.
    QVariantMap values;
    for (const QString& key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}
