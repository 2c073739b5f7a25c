#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a signal of the event loop, so that a service
// manager's stop or Ctrl+C in a terminal closes the program like the window's
// close button (layout saved, services stopped, library closed) instead of
// killing it mid-write. The POSIX handler only writes one byte to a socket
// pair; everything else runs in the GUI thread.
//
// One instance per process; the default handlers come back when it is
// destroyed, after the event loop has ended.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // Whether the handlers were installed (false when the socket pair or
    // sigaction failed; the program then keeps the default behaviour).
    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    // The number is the POSIX signal that arrived.
    void terminationRequested(int signalNumber);

private:
    void onReadable();

    QSocketNotifier* m_notifier = nullptr;
};
