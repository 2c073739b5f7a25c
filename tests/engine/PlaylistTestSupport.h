#pragma once

#include "PlaylistModel.h"

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QStringList>
#include <QVariant>

// A playlist under Qt's own model checker: every notification and every
// answer of the model is verified while a test works on it.
struct CheckedPlaylist
{
    PlaylistModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
};

inline Track musicTrack(const QString& title, qint64 durationMs = 180000)
{
    Track track;
    track.title = title;
    track.filePath = QStringLiteral("/music/%1.mp3").arg(title);
    track.durationMs = durationMs;
    return track;
}

inline Track commandTrack(const QString& command)
{
    Track track;
    track.isCommand = true;
    track.command = command;
    return track;
}

inline void fill(PlaylistModel& model, const QStringList& titles)
{
    for (const QString& title : titles)
        model.appendTrack(musicTrack(title));
}

// "t0".."t(n-1)"
inline QStringList numberedTitles(int count)
{
    QStringList titles;
    for (int i = 0; i < count; ++i)
        titles << QStringLiteral("t%1").arg(i);
    return titles;
}

inline QStringList titles(const PlaylistModel& model)
{
    QStringList result;
    for (const Track& track : model.tracks())
        result << track.title;
    return result;
}

inline QString titleAt(const PlaylistModel& model, int row)
{
    return row >= 0 && row < model.tracks().size() ? model.tracks().at(row).title : QString();
}

inline QVariant cell(const PlaylistModel& model, int row, int column, int role)
{
    return model.data(model.index(row, column), role);
}

// The colour of a brush answer; an invalid colour when the role gives none.
inline QColor colourOf(const QVariant& value)
{
    return value.isValid() ? value.value<QBrush>().color() : QColor();
}
