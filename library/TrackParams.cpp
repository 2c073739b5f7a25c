/*
 * Converts a track's playback parameters to and from JSON, decides whether the track may play at a
 * given moment, and lays its crossfade values over the music settings. Writing leaves out optional
 * parts that are not set; reading replaces missing or unusable numbers with fallbacks instead of
 * failing. The weekly schedule holds one bit mask per day, bit h standing for hour h. A schedule
 * of zeros means no restriction at all, a rule that the hour checks and the JSON form both rely
 * on.
 */
#include "TrackParams.h"

#include <QDateTime>
#include <QJsonArray>

#include <cmath>
#include <limits>

namespace {

constexpr int dayCount = 7;
constexpr int hourCount = 24;

// A number of the object truncated toward zero, or the fallback when the key
// is absent, not a number or beyond the 64-bit range.
qint64 readTruncated(const QJsonObject& object, const QString& key, qint64 fallback)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return fallback;
    const double number = std::trunc(value.toDouble());
    // 2^63 is the first double beyond the range; -2^63 itself is in it.
    constexpr double limit = 9223372036854775808.0;
    // Written as a negated test so that NaN, which fails both comparisons, takes the fallback too.
    // Converting a double outside the range to an integer would be undefined behaviour.
    if (!(number >= -limit && number < limit))
        return fallback;
    return qint64(number);
}

// A whole number within the 32-bit range, or the fallback (also for a
// fractional or out-of-range number).
int readWhole(const QJsonObject& object, const QString& key, int fallback)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // Unlike readTruncated, this rejects fractions: 2500.0 gives 2500, but 2500.5 gives the
    // fallback.
    if (number != std::trunc(number) || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return fallback;
    return int(number);
}

double readNumber(const QJsonObject& object, const QString& key, double fallback)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() ? value.toDouble() : fallback;
}

// An ISO 8601 date ("2024-03-01"); anything else is an invalid date.
QDate readDate(const QJsonObject& object, const QString& key)
{
    return QDate::fromString(object.value(key).toString(), Qt::ISODate);
}

// An unusable mask becomes 0. That closes the day when another day has hours set, but leaves the
// track unrestricted when no day has.
quint32 readMask(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double number = std::trunc(value.toDouble());
    if (!(number >= 0 && number <= double(std::numeric_limits<quint32>::max())))
        return 0;
    return quint32(number);
}

QJsonObject voiceoverToJson(const VoiceoverParams& voiceover)
{
    QJsonObject object;
    // JSON numbers are read back here as doubles, so a 64-bit value survives the round trip
    // exactly only up to 2^53.
    object.insert(QStringLiteral("ins"), double(voiceover.ins));
    object.insert(QStringLiteral("source"), voiceover.source);
    object.insert(QStringLiteral("position"), voiceover.position);
    object.insert(QStringLiteral("probability"), voiceover.probability);
    object.insert(QStringLiteral("level"), voiceover.level);
    if (voiceover.notAfter.isValid())
        object.insert(QStringLiteral("notAfter"), voiceover.notAfter.toString(Qt::ISODate));
    return object;
}

VoiceoverParams voiceoverFromJson(const QJsonObject& object)
{
    VoiceoverParams voiceover;
    voiceover.ins = readTruncated(object, QStringLiteral("ins"), voiceover.ins);
    voiceover.source = object.value(QStringLiteral("source")).toString();
    voiceover.position = readWhole(object, QStringLiteral("position"), voiceover.position);
    voiceover.probability = readWhole(object, QStringLiteral("probability"), voiceover.probability);
    voiceover.level = readNumber(object, QStringLiteral("level"), voiceover.level);
    // An absent key keeps the initial date, while a present but unreadable one sets an invalid
    // date.
    if (object.contains(QStringLiteral("notAfter")))
        voiceover.notAfter = readDate(object, QStringLiteral("notAfter"));
    return voiceover;
}

bool isDefaultLevel(double level)
{
    // The tolerance is relative, one part in 10^12 of the smaller magnitude, so rounding noise
    // still counts as 1.0: a level off by 1e-13 gives 0.1 <= 1 and passes, while 1.001 gives about
    // 1e9 and does not.
    return std::abs(level - 1.0) * 1e12 <= std::min(std::abs(level), 1.0);
}

bool validDayAndHour(int day, int hour)
{
    return day >= 0 && day < dayCount && hour >= 0 && hour < hourCount;
}

// The six cue marks with their JSON keys.
struct MarkField
{
    const char* key;
    qint64 TrackParams::*field;
};
// Writing, reading and the default check all walk this table, so a mark added here is covered by
// all three.
constexpr std::array<MarkField, 6> markFields = {{
    {"start", &TrackParams::start},
    {"end", &TrackParams::end},
    {"intro", &TrackParams::intro},
    {"outro", &TrackParams::outro},
    {"hookIn", &TrackParams::hookIn},
    {"hookOut", &TrackParams::hookOut},
}};

}  // namespace

QJsonObject TrackParams::toJson(const TrackParams& params)
{
    QJsonObject object;
    for (const MarkField& mark : markFields)
        object.insert(QLatin1String(mark.key), double(params.*mark.field));
    object.insert(QStringLiteral("fadeIn"), params.fadeIn);
    object.insert(QStringLiteral("mix"), params.mix);
    object.insert(QStringLiteral("fadeOut"), params.fadeOut);
    object.insert(QStringLiteral("mixStart"), double(params.mixStart));
    object.insert(QStringLiteral("level"), params.level);
    if (VoiceoverParams::isPresent(params.voiceover))
        object.insert(QStringLiteral("voiceover"), voiceoverToJson(params.voiceover));
    object.insert(QStringLiteral("rating"), params.rating);
    if (!params.tags.isEmpty())
        object.insert(QStringLiteral("tags"), QJsonArray::fromStringList(params.tags));
    object.insert(QStringLiteral("disabled"), params.disabled);
    if (params.startDate.isValid())
        object.insert(QStringLiteral("startDate"), params.startDate.toString(Qt::ISODate));
    if (params.endDate.isValid())
        object.insert(QStringLiteral("endDate"), params.endDate.toString(Qt::ISODate));
    // All the masks are written, zeros included, because a mask's position in the array is its
    // day.
    if (hasDaypart(params)) {
        QJsonArray masks;
        for (quint32 mask : params.daypart)
            masks.append(double(mask));
        object.insert(QStringLiteral("daypart"), masks);
    }
    return object;
}

TrackParams TrackParams::fromJson(const QJsonObject& object)
{
    TrackParams params;
    for (const MarkField& mark : markFields)
        params.*mark.field = readTruncated(object, QLatin1String(mark.key), 0);
    // -1 means not set, since 0 is a real value here: a fade-out of 0 overrides the music
    // settings.
    params.fadeIn = readWhole(object, QStringLiteral("fadeIn"), -1);
    params.mix = readWhole(object, QStringLiteral("mix"), -1);
    params.fadeOut = readWhole(object, QStringLiteral("fadeOut"), -1);
    params.mixStart = readTruncated(object, QStringLiteral("mixStart"), -1);
    params.level = readNumber(object, QStringLiteral("level"), 1.0);
    if (object.contains(QStringLiteral("voiceover")))
        params.voiceover = voiceoverFromJson(object.value(QStringLiteral("voiceover")).toObject());
    params.rating = readWhole(object, QStringLiteral("rating"), 0);
    const QJsonArray tags = object.value(QStringLiteral("tags")).toArray();
    for (const QJsonValue& tag : tags)
        params.tags << tag.toString();
    params.disabled = object.value(QStringLiteral("disabled")).toBool(false);
    if (object.contains(QStringLiteral("startDate")))
        params.startDate = readDate(object, QStringLiteral("startDate"));
    if (object.contains(QStringLiteral("endDate")))
        params.endDate = readDate(object, QStringLiteral("endDate"));
    const QJsonArray masks = object.value(QStringLiteral("daypart")).toArray();
    // A shorter array leaves the remaining days as initialised, and entries past the seventh are
    // ignored.
    for (int day = 0; day < dayCount && day < masks.size(); ++day)
        params.daypart[day] = readMask(masks.at(day));
    return params;
}

bool TrackParams::isDefault(const TrackParams& params)
{
    for (const MarkField& mark : markFields) {
        if (params.*mark.field != 0)
            return false;
    }
    // A single date already makes the parameters non-default, although allowedAt applies the dates
    // only as a pair.
    return !VoiceoverParams::isPresent(params.voiceover) && params.fadeIn < 0 && params.mix < 0
           && params.fadeOut < 0 && params.mixStart < 0 && isDefaultLevel(params.level)
           && params.rating == 0 && params.tags.isEmpty() && !params.disabled
           && !params.startDate.isValid() && !params.endDate.isValid() && !hasDaypart(params);
}

bool TrackParams::hasDaypart(const TrackParams& params)
{
    for (quint32 mask : params.daypart) {
        if (mask != 0)
            return true;
    }
    return false;
}

bool TrackParams::isHourAllowed(const TrackParams& params, int day, int hour)
{
    // Comes before the range check, so without a schedule even an impossible day or hour is
    // allowed.
    if (!hasDaypart(params))
        return true;
    if (!validDayAndHour(day, hour))
        return false;
    // With a mask of 6 (binary 110), hour 1 gives 3 & 1 = 1 and is allowed; hour 3 gives 0 and is
    // not.
    return (params.daypart[day] >> hour) & 1u;
}

// Allowing one hour on an empty schedule shuts out all the others, and clearing the last set hour
// lifts the restriction altogether. Clearing an hour on an empty schedule changes nothing, so that
// hour stays allowed.
void TrackParams::setHourAllowed(TrackParams& params, int day, int hour, bool allowed)
{
    if (!validDayAndHour(day, hour))
        return;
    const quint32 bit = 1u << hour;
    if (allowed)
        params.daypart[day] |= bit;
    else
        params.daypart[day] &= ~bit;
}

bool TrackParams::allowedAt(const TrackParams& params, const QDateTime& moment)
{
    if (params.disabled)
        return false;
    const QDate day = moment.date();
    // Dates limit the track only when both are valid, and both end days are included: with
    // 2024-03-01 to 2024-03-31, 31 March passes and 1 April does not.
    if (params.startDate.isValid() && params.endDate.isValid()
        && (day < params.startDate || day > params.endDate))
        return false;
    if (!hasDaypart(params))
        return true;
    const int weekday = day.dayOfWeek();
    const QTime time = moment.time();
    // dayOfWeek() is 0 for an invalid date, so once a schedule exists, a moment without a valid
    // date or time is refused.
    if (weekday < 1 || !time.isValid())
        return false;
    // Qt numbers Monday as 1 and the masks start at 0, so Wednesday 14:30 tests bit 14 of
    // daypart[2].
    return isHourAllowed(params, weekday - 1, time.hour());
}

// Later layers win, separately for each value: music settings, then the track, then the junction.
// With music at mix 5000 and fade 3000, a track mix of 4000 and a junction fade of 0, the result
// is mix 4000 and fade 0. Negative values leave the layer below in place.
CrossfadeSettings TrackParams::applySegueOverrides(const CrossfadeSettings& music,
                                                   const TrackParams& params,
                                                   const SegueOverride& segue)
{
    CrossfadeSettings result = music;
    if (params.mix >= 0)
        result.mixPointMs = params.mix;
    if (params.fadeOut >= 0)
        result.fadeOutMs = params.fadeOut;
    if (segue.mixPointMs >= 0)
        result.mixPointMs = segue.mixPointMs;
    if (segue.fadeOutMs >= 0)
        result.fadeOutMs = segue.fadeOutMs;
    return result;
}
