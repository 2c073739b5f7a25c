#pragma once

#include "ScheduledEvent.h"
#include "Track.h"

#include <QList>
#include <QString>

// The playlist rows that a fired event's target becomes: a STOP marker, a
// stream row, a file row, or, for a playlist file (M3U, M3U8 or PLS), one
// row per entry.
// The runner of scheduled events settles live-input targets and command
// lines first and asks for rows only for what is left; placing the rows in
// the on-air playlist is also the runner's part.
//
// The one rule: a playlist target never becomes a row of its own, since no
// deck can play it. Its entries, read through the playlist reader
// (M3uReader, which also reads PLS), take its place; a playlist that cannot
// be read or lists nothing gives no rows and a problem text, so nothing
// unplayable goes on air. A target or an entry whose path holds a NUL
// character (NulInPath) gives no row either, and is named in the problem.
namespace EventRows {

struct Result
{
    QList<Track> rows;
    QString problem;  // why the target, or some of a playlist's entries, gave no rows; empty otherwise
};

Result forEvent(const ScheduledEvent& event);

// Whether a target is aired as a stream: an address that a playlist row
// would play as one (Track::isStreamUrl: every scheme the decks stream,
// written in any letter case).
bool isStreamTarget(const QString& target);

// Whether a target that is no stream names a playlist file: its name ends
// in ".m3u", ".m3u8" or ".pls", in any letter case.
bool isPlaylistTarget(const QString& target);

}  // namespace EventRows
