#pragma once

#include "TrackParams.h"

#include <QHash>
#include <QObject>
#include <QString>

// Track parameters kept at hand per file path for readers that ask for them
// again and again, such as a view painting its rows. Each path is loaded
// from the library once; a write through TrackParams (save, rating, remove)
// drops that path's copy and is announced by `changed`, so the next read
// sees the stored record. clear() forgets everything (for example to pick up
// writes made by another program on the same database).
class TrackParamsCache : public QObject
{
    Q_OBJECT

public:
    explicit TrackParamsCache(QObject* parent = nullptr);

    // The record of the path, loaded on first use; the default record for an
    // empty path.
    TrackParams params(const QString& path);

    void clear();

signals:
    // The parameters of the path were written; its copy is already dropped.
    void changed(const QString& path);

private:
    void forget(const QString& path);

    QHash<QString, TrackParams> m_params;
};
