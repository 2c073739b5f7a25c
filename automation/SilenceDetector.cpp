/*
 * Turns a run of level readings into at most one signal per stretch of silence. feed() adds up the
 * quiet time, a loud reading or reset() ends the stretch, and m_fired keeps the signal from
 * repeating until then. Timeout and threshold pass through the same clamps whether they come from
 * the settings or from a setter, so feed() can rely on their ranges.
 */
#include "SilenceDetector.h"

#include <QSettings>

#include <algorithm>

namespace {

constexpr int minTimeoutSeconds = 1;
constexpr int maxTimeoutSeconds = 300;

int clampTimeout(int seconds)
{
    return std::clamp(seconds, minTimeoutSeconds, maxTimeoutSeconds);
}

// Anything not above 0 (NaN included) counts as 0.
double clampThreshold(double level)
{
    if (level > 1.0)
        return 1.0;
    return level > 0.0 ? level : 0.0;
}

}  // namespace

SilenceDetector::SilenceDetector(QObject* parent) : QObject(parent) {}

SilenceDetector* SilenceDetector::create(QObject* parent)
{
    auto* detector = new SilenceDetector(parent);
    detector->loadSettings();
    return detector;
}

void SilenceDetector::loadSettings()
{
    const QSettings settings;
    m_enabled = settings.value(QStringLiteral("silence/enabled"), false).toBool();
    m_timeoutSeconds = clampTimeout(settings.value(QStringLiteral("silence/timeout"), 10).toInt());
    m_threshold = clampThreshold(settings.value(QStringLiteral("silence/threshold"), 0.02).toDouble());
    // A stored number that names no action loads as PlayNext: 7 becomes 0.
    m_action = actionFromIndex(settings.value(QStringLiteral("silence/action"), int(PlayNext)).toInt());
    m_extraPlaylist = settings.value(QStringLiteral("silence/playlist")).toString();
    // Time counted under the old settings must not be measured against the new timeout.
    reset();
}

void SilenceDetector::saveSettings() const
{
    QSettings settings;
    settings.setValue(QStringLiteral("silence/enabled"), m_enabled);
    settings.setValue(QStringLiteral("silence/timeout"), m_timeoutSeconds);
    settings.setValue(QStringLiteral("silence/threshold"), m_threshold);
    settings.setValue(QStringLiteral("silence/action"), m_action);
    settings.setValue(QStringLiteral("silence/playlist"), m_extraPlaylist);
}

void SilenceDetector::setEnabled(bool enabled)
{
    // Setting the same state again must not wipe a running count.
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    reset();
}

void SilenceDetector::setTimeoutSeconds(int seconds)
{
    reset();
    m_timeoutSeconds = clampTimeout(seconds);
}

void SilenceDetector::setThreshold(double level)
{
    m_threshold = clampThreshold(level);
}

void SilenceDetector::reset()
{
    m_silentMs = 0;
    m_fired = false;
}

bool SilenceDetector::feed(double level, int elapsedMs)
{
    // Written as "not at or below" so that a NaN level (a broken reading)
    // counts as sound, never as silence.
    if (!m_enabled || !(level <= m_threshold)) {
        reset();
        return false;
    }
    // A negative step adds nothing, so the count never runs backwards.
    m_silentMs += std::max(elapsedMs, 0);
    // With a timeout of 10 the limit is 10000 ms: steps of 4000 ms give false at 4000 and 8000 and
    // fire at 12000. The count goes on after that.
    if (m_fired || m_silentMs < qint64(m_timeoutSeconds) * 1000)
        return false;
    // Set before the emit, so that a slot calling reset() arms the detector again and is not
    // overruled afterwards.
    m_fired = true;
    emit silenceDetected(m_action);
    return true;
}

QString SilenceDetector::statusText() const
{
    if (!m_enabled)
        return QStringLiteral("Silence detector: Disabled");
    if (m_silentMs < 1)
        return QStringLiteral("Silence detector: On (%1s)").arg(m_timeoutSeconds);
    // Whole seconds, rounded down: 4999 ms shows as 4s.
    return QStringLiteral("Silence: %1s / %2s").arg(m_silentMs / 1000).arg(m_timeoutSeconds);
}

QString SilenceDetector::actionLabel(int action)
{
    switch (action) {
    case RepeatPlaylist:
        return QStringLiteral("Repeat the current playlist");
    case LoadExtraPlaylist:
        return QStringLiteral("Load an extra playlist");
    default:
        return QStringLiteral("Play the next track");
    }
}

int SilenceDetector::actionFromIndex(int value)
{
    return value == RepeatPlaylist || value == LoadExtraPlaylist ? value : int(PlayNext);
}
