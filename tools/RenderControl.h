#pragma once

#include <QtGlobal>

#include <atomic>

// What the thread that waits for a render shares with the render's worker:
// a flag that asks the worker to stop, and a count the worker raises as it
// makes progress, so the waiting side can tell a slow render from one that
// hangs in a read.
struct RenderControl
{
    std::atomic_bool abort{false};
    std::atomic<quint64> heartbeat{0};

    void beat() { heartbeat.fetch_add(1, std::memory_order_relaxed); }
    bool stopping() const { return abort.load(std::memory_order_relaxed); }
};
