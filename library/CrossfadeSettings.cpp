/*
 * Copies the crossfade defaults between a CrossfadeSettings value and the application's QSettings
 * store. Loading and saving share one set of key constants, so both sides stay in step. Neither
 * checks ranges.
 */
#include "CrossfadeSettings.h"

#include <QSettings>

namespace {

// Changing a key's text orphans the stored value, and load then falls back to the struct's
// default.
const QString keyEnabled = QStringLiteral("playback/crossfadeEnabled");
const QString keyMixPoint = QStringLiteral("playback/mixPointMs");
const QString keyFadeOut = QStringLiteral("playback/fadeOutMs");
const QString keyTriggerEnabled = QStringLiteral("playback/triggerMixEnabled");
const QString keyTriggerDb = QStringLiteral("playback/triggerMixDb");
const QString keyFadeOutOnMix = QStringLiteral("playback/fadeOutOnMix");
const QString keyMinCrossfade = QStringLiteral("playback/minCrossfadeMs");

}  // namespace

CrossfadeSettings CrossfadeSettings::load()
{
    // A default-constructed struct supplies the fallbacks, so the header stays their one source.
    const CrossfadeSettings defaults;
    // The default constructor finds the store through the application and organisation names,
    // which must be set before this runs.
    const QSettings settings;
    CrossfadeSettings loaded;
    loaded.crossfadeEnabled = settings.value(keyEnabled, defaults.crossfadeEnabled).toBool();
    // The fallback covers only an absent key: stored text such as "abc" converts to 0, not 2500.
    loaded.mixPointMs = settings.value(keyMixPoint, defaults.mixPointMs).toInt();
    loaded.fadeOutMs = settings.value(keyFadeOut, defaults.fadeOutMs).toInt();
    loaded.triggerMixEnabled = settings.value(keyTriggerEnabled, defaults.triggerMixEnabled).toBool();
    loaded.triggerMixDb = settings.value(keyTriggerDb, defaults.triggerMixDb).toDouble();
    loaded.fadeOutOnMix = settings.value(keyFadeOutOnMix, defaults.fadeOutOnMix).toBool();
    loaded.minCrossfadeMs = settings.value(keyMinCrossfade, defaults.minCrossfadeMs).toInt();
    return loaded;
}

void CrossfadeSettings::save(const CrossfadeSettings& values)
{
    QSettings settings;
    settings.setValue(keyEnabled, values.crossfadeEnabled);
    settings.setValue(keyMixPoint, values.mixPointMs);
    settings.setValue(keyFadeOut, values.fadeOutMs);
    settings.setValue(keyTriggerEnabled, values.triggerMixEnabled);
    settings.setValue(keyTriggerDb, values.triggerMixDb);
    settings.setValue(keyFadeOutOnMix, values.fadeOutOnMix);
    settings.setValue(keyMinCrossfade, values.minCrossfadeMs);
}
