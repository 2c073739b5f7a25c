#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a signal of the event loop, so that a service
// manager's stop or Ctrl+C in a terminal closes the program like the window's
// close button (layout saved, services stopped, library closed) instead of
// killing it mid-write. The POSIX handler only writes one byte to a socket
// pair (never blocking, errno left as it was); everything else runs in the
// GUI thread.
//
// The rule: from construction until destruction these signals never kill
// the process, but they are only emitted while delivery is on. Until then
// (the window is being built) a signal waits and is emitted once delivery is
// on and the event loop runs; after delivery is off again (the window is
// torn down) signals are held for good, so a second Ctrl+C cannot cut the
// saving of the layout or the archive short.
//
// One instance per process; the default handlers come back when it is
// destroyed.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // Whether the handlers were installed (false when the socket pair or
    // sigaction failed; the program then keeps the default behaviour).
    bool isInstalled() const { return m_notifier != nullptr; }

    // Off at first (see the rule above).
    void setDelivering(bool on);

signals:
    // The number is the POSIX signal that arrived.
    void terminationRequested(int signalNumber);

private:
    void onReadable();

    QSocketNotifier* m_notifier = nullptr;
};
