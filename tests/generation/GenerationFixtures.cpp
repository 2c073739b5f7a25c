#include "GenerationFixtures.h"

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
