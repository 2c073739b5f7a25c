#pragma once

#include "TeaserElement.h"
#include "TeaserSettings.h"
#include "Track.h"

#include <QList>
#include <QObject>
#include <QStringList>

// Plans and renders a teaser: an optional start jingle, a hook of each of
// the next few tracks separated by an optional transition jingle, and an
// optional ending jingle, joined by a short crossfade.
//
// The one rule: planning is pure (a plan is a plain value computed from the
// upcoming tracks, their stored hook marks and the settings), and only
// render() touches audio, through AudioRender::renderSegments, whose log and
// progress come out of this object's own signals.
class Teaser : public QObject
{
    Q_OBJECT

public:
    // Hook marks this long or longer are ignored and an automatic hook is
    // taken; automatic hooks are limited to the same range.
    static constexpr qint64 longestHookMs = 20999;
    static constexpr qint64 shortestAutoHookMs = 1000;
    // Tracks shorter than this (and known) give no automatic hook.
    static constexpr qint64 shortestTrackMs = 2000;
    static constexpr int bitrateKbps = 192;

    explicit Teaser(QObject* parent = nullptr);
    ~Teaser() override;

    // Not a command row, not a stream, not a voice track, and a file path.
    static bool isEligible(const Track& track);

    // Where the track's hook lies: its stored hook marks when they make a
    // hook under 21 s, else an automatic hook of autoHookMs a third into the
    // track. False when the track is known to be shorter than 2 s.
    static bool pickHook(const Track& track, int autoHookMs, qint64& startMs, qint64& lengthMs);

    // The plan for the upcoming tracks in running order; empty when no track
    // gives a hook, whatever jingles are set.
    static QList<TeaserElement> buildPlan(const QList<Track>& tracks, const TeaserSettings& settings);

    // The preview lines of a plan: "[jingle] " or "[hook] " and the label
    // on one line (its line breaks and other controls as blanks), or the
    // single line "(no eligible upcoming tracks)" for an empty plan.
    static QStringList previewLines(const QList<TeaserElement>& plan);

    // The row after the one on air (currentRow, -1 when none): where the
    // upcoming tracks start and where a built teaser is inserted; never
    // below 0.
    static int firstUpcomingRow(int currentRow);

    // The rows from firstUpcomingRow(currentRow) on.
    static QList<Track> upcomingTracks(const QList<Track>& rows, int currentRow);

    // The playlist row for a built teaser file: artist "Teaser", the file
    // name without folder and last suffix as its title.
    static Track teaserTrack(const QString& path);

    // Renders the plan into outPath (MP3 when it ends in ".mp3", else WAV)
    // with that crossfade between elements; true when the file was written.
    bool render(const QList<TeaserElement>& plan, const QString& outPath, int crossfadeMs);

signals:
    void logMessage(QString text);
    void progress(int percent, QString what);
};
