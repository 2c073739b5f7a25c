#pragma once

#include <QObject>
#include <QTimer>

// Hands the memory that the program's threads have freed back to the
// system every few minutes (the C library's malloc_trim).
//
// Why: the C library keeps what a thread frees in that thread's own arena,
// and free pages that sit between blocks still in use stay resident. The
// stream outputs' buffers grow while a busy machine holds their threads up
// and shrink again after; what they leave behind kept a station that ran
// for days growing although nothing of it was in use. The trim gives those
// pages back; nothing the program holds moves.
//
// Owned by the GUI thread. A trim takes each arena's lock for a moment; the
// air's threads allocate nothing while they play, so they never wait for it.
class HeapTrim : public QObject
{
    Q_OBJECT

public:
    static constexpr int intervalMs = 5 * 60 * 1000;

    explicit HeapTrim(QObject* parent = nullptr);

    // Trims now; returns whether the library gave any memory back.
    static bool trimNow();

private:
    QTimer m_timer;
};
