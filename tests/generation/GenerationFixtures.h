#pragma once

#include "AutoIntroRules.h"
#include "GenerationPlan.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

// Pools and random draws for the generation tests, and auto-intro rules in
// the settings store.

PoolTrack poolTrack(const QString& name, qint64 durationMs = 240000, const QStringList& tags = {}, int rating = 0);

// A pool of `count` tracks "<prefix>0".. with that name as artist, title,
// album and file path.
QList<PoolTrack> distinctPool(const QString& prefix, int count, qint64 durationMs = 240000);

// A random source that hands out scripted values in order (0 once they are
// used up) and records every bound it was asked for.
class ScriptedRandom
{
public:
    explicit ScriptedRandom(QList<quint64> values = {});
    GeneratorRandom source() const;
    QList<quint64> bounds() const { return *m_bounds; }

private:
    std::shared_ptr<QList<quint64>> m_values;
    std::shared_ptr<QList<quint64>> m_bounds;
};

QStringList pathsOf(const QList<Track>& tracks);

// A rule with one (unchecked) jingle path "/jingles/<name>.mp3".
AutoIntroRule namedRule(const QString& name, const QDateTime& lastUsed = QDateTime());

// Writes the switch and the rules to the settings store, and reads them back.
void storeAutoIntro(bool enabled, const QList<AutoIntroRule>& rules);
AutoIntroRules storedAutoIntro();

QStringList ruleNames(const QList<AutoIntroRule>& rules);

// Every key of the settings store with its value.
QVariantMap settingsSnapshot();
