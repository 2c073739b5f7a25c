/*
 * Copies the teaser settings between a TeaserSettings value and the application's QSettings store.
 * load() and save() go through the same key constants, so a new field needs a key here and a line
 * in both functions, or it falls back to its default on the next load.
 */
#include "TeaserSettings.h"

#include <QSettings>

namespace {

const QString startJingleKey = QStringLiteral("teaser/startJingle");
const QString transitionJingleKey = QStringLiteral("teaser/transitionJingle");
const QString endJingleKey = QStringLiteral("teaser/endJingle");
const QString maxTracksKey = QStringLiteral("teaser/maxTracks");
const QString autoHookMsKey = QStringLiteral("teaser/autoHookMs");
const QString crossfadeMsKey = QStringLiteral("teaser/crossfadeMs");

}  // namespace

TeaserSettings TeaserSettings::load()
{
    const QSettings settings;
    // A default-built value supplies the fallbacks, so the defaults stand in one place, the
    // header, and a key not stored yet yields the member's initial value.
    const TeaserSettings defaults;
    TeaserSettings loaded;
    loaded.startJingle = settings.value(startJingleKey, defaults.startJingle).toString();
    loaded.transitionJingle = settings.value(transitionJingleKey, defaults.transitionJingle).toString();
    loaded.endJingle = settings.value(endJingleKey, defaults.endJingle).toString();
    loaded.maxTracks = settings.value(maxTracksKey, defaults.maxTracks).toInt();
    loaded.autoHookMs = settings.value(autoHookMsKey, defaults.autoHookMs).toInt();
    loaded.crossfadeMs = settings.value(crossfadeMsKey, defaults.crossfadeMs).toInt();
    return loaded;
}

void TeaserSettings::save() const
{
    QSettings settings;
    settings.setValue(startJingleKey, startJingle);
    settings.setValue(transitionJingleKey, transitionJingle);
    settings.setValue(endJingleKey, endJingle);
    settings.setValue(maxTracksKey, maxTracks);
    settings.setValue(autoHookMsKey, autoHookMs);
    settings.setValue(crossfadeMsKey, crossfadeMs);
}
