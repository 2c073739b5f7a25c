#pragma once

#include "CrossfadeSettings.h"
#include "SegueOverride.h"
#include "VoiceoverParams.h"

#include <QDate>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <array>

class QDateTime;

// The playout parameters of one audio file, independent of any library or
// playlist: cue marks, crossfade overrides, level, voiceover, rating, tags
// and availability. One record per file path lives in the library table
// `track_params` as a compact JSON object; a file without a row has the
// default record, and a record at its defaults is never stored.
struct TrackParams
{
    // Marks in ms from the start of the file; 0 = not set.
    qint64 start = 0;
    qint64 end = 0;
    qint64 intro = 0;
    qint64 outro = 0;
    qint64 hookIn = 0;   // the hook is the part of the track that teasers use
    qint64 hookOut = 0;
    // Overrides in ms; any negative value inherits.
    int fadeIn = -1;
    int mix = -1;        // how long before the end the next track starts
    int fadeOut = -1;    // fade-out length at a mix
    qint64 mixStart = -1; // point after a quiet intro from which the track may enter a mix
    VoiceoverParams voiceover;
    double level = 1.0;  // linear playback gain
    int rating = 0;      // 0 = not rated, else 1 to 10
    QStringList tags;
    bool disabled = false;  // never picked when generating playlists
    QDate startDate;        // the "Only play between" window, both days inside
    QDate endDate;
    // Hour masks, Monday first: bit h allows the hour starting at h:00.
    // All zero means no restriction; otherwise a day with mask 0 is excluded.
    std::array<quint32, 7> daypart{};

    bool operator==(const TrackParams&) const = default;

    // JSON form and the default test.
    static QJsonObject toJson(const TrackParams& params);
    static TrackParams fromJson(const QJsonObject& object);  // never fails
    static bool isDefault(const TrackParams& params);

    // The store, on the library connection. Nothing is reported: a failing
    // read gives the default record and a failing write stores nothing.
    static void ensureTable();
    static TrackParams load(const QString& path);
    static void save(const QString& path, const TrackParams& params);
    static void remove(const QString& path);
    static void setRating(const QString& path, int value);

    // Dayparts: day 0 = Monday to 6 = Sunday, hour 0 to 23.
    static bool hasDaypart(const TrackParams& params);
    static bool isHourAllowed(const TrackParams& params, int day, int hour);
    static void setHourAllowed(TrackParams& params, int day, int hour, bool allowed);

    // Whether the track may be scheduled at a local date and time.
    static bool allowedAt(const TrackParams& params, const QDateTime& moment);

    // The crossfade values of the junction after a track: the music defaults,
    // then the track's own mix point and fade-out, then the junction's.
    static CrossfadeSettings applySegueOverrides(const CrossfadeSettings& music,
                                                 const TrackParams& params,
                                                 const SegueOverride& segue);
};

Q_DECLARE_METATYPE(TrackParams)
