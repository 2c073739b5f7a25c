/*
 * Picks an excerpt for each usable track and strings excerpts and jingles into a flat list, which
 * is then shown as text or turned into audio. buildPlan() puts the tracks through isEligible() and
 * pickHook() in the order given, and its list is what previewLines() and render() take. The
 * planning functions are static and keep no state, so the same tracks, stored marks and settings
 * give the same plan; the object itself is needed only for render() and its signals.
 */
#include "Teaser.h"

#include "AudioRender.h"
#include "OneLine.h"
#include "RenderSegment.h"
#include "TrackParams.h"

#include <QFileInfo>

#include <algorithm>

namespace {

TeaserElement jingle(const QString& path, const QString& label)
{
    TeaserElement element;
    element.kind = TeaserElement::Jingle;
    element.path = path;
    element.label = label;
    return element;
}

TeaserElement hook(const Track& track, qint64 startMs, qint64 lengthMs)
{
    TeaserElement element;
    element.kind = TeaserElement::Hook;
    element.path = track.filePath;
    element.startMs = startMs;
    element.lengthMs = lengthMs;
    element.label = track.displayText();
    return element;
}

}  // namespace

Teaser::Teaser(QObject* parent) : QObject(parent) {}

Teaser::~Teaser() = default;

bool Teaser::isEligible(const Track& track)
{
    return !track.isCommand && !track.isStream && !track.isVoiceTrack && !track.filePath.isEmpty();
}

// startMs and lengthMs are set only when this returns true.
bool Teaser::pickHook(const Track& track, int autoHookMs, qint64& startMs, qint64& lengthMs)
{
    const TrackParams params = TrackParams::load(track.filePath);
    // Marks of 30000 and 45000 give a hook of 15000 ms at 30000. Equal or reversed marks, like a
    // span over the limit, fall through to the automatic hook.
    if (params.hookIn < params.hookOut && params.hookOut - params.hookIn <= longestHookMs) {
        startMs = params.hookIn;
        lengthMs = params.hookOut - params.hookIn;
        return true;
    }

    qint64 length = std::clamp<qint64>(autoHookMs, shortestAutoHookMs, longestHookMs);
    const qint64 duration = track.durationMs;
    // Without a known duration a third of the track cannot be worked out, so the hook starts at
    // the beginning.
    if (duration <= 0) {
        startMs = 0;
        lengthMs = length;
        return true;
    }
    if (duration < shortestTrackMs)
        return false;
    length = std::min(length, duration);
    // The second bound keeps the hook inside the track. With a 12000 ms hook, a 180000 ms track
    // starts it at 60000, a 15000 ms track at 3000 instead of 5000, and a 3000 ms track is used
    // whole from 0.
    startMs = std::min(duration / 3, duration - length);
    lengthMs = length;
    return true;
}

QList<TeaserElement> Teaser::buildPlan(const QList<Track>& tracks, const TeaserSettings& settings)
{
    QList<TeaserElement> plan;
    if (!settings.startJingle.isEmpty())
        plan << jingle(settings.startJingle, QStringLiteral("Start jingle"));

    const int maxHooks = std::max(settings.maxTracks, 1);
    int hooks = 0;
    for (const Track& track : tracks) {
        if (hooks >= maxHooks)
            break;
        qint64 startMs = 0;
        qint64 lengthMs = 0;
        if (!isEligible(track) || !pickHook(track, settings.autoHookMs, startMs, lengthMs))
            continue;
        // The transition goes in only once the next hook is certain, so a skipped track leaves
        // neither two in a row nor one before the ending.
        if (hooks > 0 && !settings.transitionJingle.isEmpty())
            plan << jingle(settings.transitionJingle, QStringLiteral("Transition"));
        plan << hook(track, startMs, lengthMs);
        ++hooks;
    }
    if (hooks == 0)
        return {};

    if (!settings.endJingle.isEmpty())
        plan << jingle(settings.endJingle, QStringLiteral("Ending jingle"));
    return plan;
}

QStringList Teaser::previewLines(const QList<TeaserElement>& plan)
{
    QStringList lines;
    for (const TeaserElement& element : plan) {
        const QString prefix = element.kind == TeaserElement::Hook ? QStringLiteral("[hook] ")
                                                                   : QStringLiteral("[jingle] ");
        // A line of the preview list, whatever line breaks a tag holds.
        lines << prefix + OneLine::shown(element.label);
    }
    if (lines.isEmpty())
        lines << QStringLiteral("(no eligible upcoming tracks)");
    return lines;
}

int Teaser::firstUpcomingRow(int currentRow)
{
    return std::max(currentRow + 1, 0);
}

QList<Track> Teaser::upcomingTracks(const QList<Track>& rows, int currentRow)
{
    // Capping at the row count yields an empty list when the last row is on air.
    return rows.mid(std::min<qsizetype>(firstUpcomingRow(currentRow), rows.size()));
}

Track Teaser::teaserTrack(const QString& path)
{
    Track track;
    track.filePath = path;
    track.artist = QStringLiteral("Teaser");
    track.title = QFileInfo(path).completeBaseName();
    return track;
}

bool Teaser::render(const QList<TeaserElement>& plan, const QString& outPath, int crossfadeMs)
{
    if (plan.isEmpty())
        return false;
    AudioRender renderer;
    connect(&renderer, &AudioRender::logMessage, this, &Teaser::logMessage);
    connect(&renderer, &AudioRender::progress, this, &Teaser::progress);

    QList<RenderSegment> segments;
    segments.reserve(plan.size());
    for (const TeaserElement& element : plan)
        segments << RenderSegment{element.path, element.startMs, element.lengthMs};
    return renderer.renderSegments(segments, outPath, crossfadeMs, bitrateKbps);
}
