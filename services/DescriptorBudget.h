#pragma once

#include <QString>

// The file descriptors of this process as a budget that the network servers
// share with playout. Every connection a server holds is a descriptor, and
// so is every track the engine opens, every ffmpeg pipe and the sound
// server's socket: a server that took connections until the system said no
// would leave the station unable to open its next track. So the servers
// ask hasRoom() before they take a connection, which keeps `playoutReserve`
// descriptors free for everything else, and the program lifts its soft
// limit to the hard one at start (raiseSoftLimit), so that the budget is as
// large as the system allows.
//
// Plain functions, safe from any thread; counting reads /proc/self/fd.
class DescriptorBudget
{
public:
    // Descriptors that no server takes: enough for the engine's decks, the
    // cart players, ffmpeg processes and the files they open.
    static constexpr int playoutReserve = 128;

    // Lifts the soft limit on open descriptors to the hard limit; returns
    // the soft limit in force afterwards (-1 when it cannot be read).
    static qint64 raiseSoftLimit();
    // The soft limit in force, -1 when unknown.
    static qint64 softLimit();
    // Descriptors this process has open, -1 when they cannot be counted.
    static int openCount();
    // Descriptors still free under the soft limit; 0 when the limit or the
    // count is unknown (the count itself needs a descriptor, so it fails
    // when none is left), which is logged once.
    static qint64 freeCount();
    // Whether more than the reserve is free, so that a server may hold one
    // more connection.
    static bool hasRoom();
    // What a server logs (once) when it stops taking connections for want
    // of descriptors; `server` names it, as its other log lines do.
    static QString shortageMessage(const QString& server);
};
