/*
 * Serves parameter records from a hash that is filled on a miss and loses an entry when
 * TrackParamsNotifier reports its path.
 */
#include "TrackParamsCache.h"

#include "TrackParamsNotifier.h"

TrackParamsCache::TrackParamsCache(QObject* parent)
    : QObject(parent)
{
    connect(TrackParamsNotifier::instance(), &TrackParamsNotifier::changed, this,
            &TrackParamsCache::forget);
}

TrackParams TrackParamsCache::params(const QString& path)
{
    auto found = m_params.constFind(path);
    if (found == m_params.constEnd())
        found = m_params.insert(path, TrackParams::load(path));
    return found.value();
}

void TrackParamsCache::clear()
{
    m_params.clear();
}

void TrackParamsCache::forget(const QString& path)
{
    // The copy goes before the signal, so a slot that calls params() at once loads the new record.
    m_params.remove(path);
    emit changed(path);
}
