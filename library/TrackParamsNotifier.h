#pragma once

#include <QObject>
#include <QString>

// Announces every write of a file's track parameters (save, rating, remove)
// in this process, so that views which keep parameters at hand (the
// playlist's row colours) can drop their copy and repaint.
class TrackParamsNotifier : public QObject
{
    Q_OBJECT

public:
    static TrackParamsNotifier* instance();

signals:
    void changed(const QString& path);
};
