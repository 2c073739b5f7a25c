// DTMF on the main window: every 2000 ms the window watch keeps the DTMF
// monitor listening while some event's start window is open and starts (or,
// for a DTMF-only event, skips) an event whose window closed without a tone;
// every sequence the monitor hears may end playback or start events. What
// each check and sequence calls for is DtmfWindowWatch's decision; this file
// carries it out, except that no event starts while the scheduler is off or
// held.

#include "MainWindow.h"

#include "AudioEngine.h"
#include "DtmfMonitor.h"
#include "DtmfWindowWatch.h"
#include "EventScheduler.h"
#include "PlaylistModel.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <limits>

void MainWindow::checkDtmfWindows()
{
    if (!dtmfMonitor || !scheduler)
        return;
    if (DtmfMonitor::configuredSource() == DtmfMonitor::Off) {
        if (dtmfMonitor->isRunning())
            dtmfMonitor->stop();
        // Nothing listened meanwhile: windows that close while the source
        // is off are neither started nor skipped.
        dtmfWatch->forgetOpenWindows();
        return;
    }
    const DtmfWindowWatch::Check check =
        dtmfWatch->check(scheduler->events(), QDateTime::currentDateTime(), dtmfMonitor->detector().received(),
                         DtmfWindowWatch::windowFromSettings());
    for (const DtmfWindowWatch::Decision& decision : check.closed) {
        if (decision.kind == DtmfWindowWatch::Decision::SkipEvent) {
            appendLog(QStringLiteral("DTMF Only: no tone heard, skipping ") + decision.event.name);
            continue;
        }
        if (const QString held = schedulerHoldsEvents(); !held.isEmpty()) {
            appendLog(QStringLiteral("DTMF window closed with no tone - not starting %1 (%2)")
                          .arg(decision.event.name, held));
            continue;
        }
        appendLog(QStringLiteral("DTMF window closed with no tone - starting ") + decision.event.name);
        onEventFired(decision.event);
    }
    // A monitor that failed to open its source (or lost its stream) is
    // idle again, so this also retries it while a window is open.
    if (check.windowOpen && !dtmfMonitor->isRunning())
        dtmfMonitor->start();
    else if (!check.windowOpen && dtmfMonitor->isRunning())
        dtmfMonitor->stop();
}

void MainWindow::onDtmfSequenceSignal(const QString& received)
{
    onDtmfSequence(received);
}

void MainWindow::onDtmfSequence(const QString& received)
{
    if (!scheduler)
        return;
    const int delaySeconds = DtmfWindowWatch::delaySecondsFromSettings();
    // Every event is tested against the digits passed in, even once the
    // detector's copy has been cleared by an earlier match.
    const QList<DtmfWindowWatch::Decision> decisions = dtmfWatch->onSequence(
        scheduler->events(), QDateTime::currentDateTime(), received, DtmfWindowWatch::windowFromSettings());
    for (const DtmfWindowWatch::Decision& decision : decisions) {
        if (dtmfMonitor)
            dtmfMonitor->detector().clearReceived();
        if (decision.kind == DtmfWindowWatch::Decision::EndPlayback) {
            appendLog(QStringLiteral("DTMF end sequence for ") + decision.event.name);
            engine->stop();
            continue;
        }
        if (const QString held = schedulerHoldsEvents(); !held.isEmpty()) {
            appendLog(QStringLiteral("DTMF %1 detected - not starting %2 (%3)")
                          .arg(decision.event.dtmfStart, decision.event.name, held));
            continue;
        }
        appendLog(QStringLiteral("DTMF %1 detected - starting %2").arg(decision.event.dtmfStart, decision.event.name));
        if (delaySeconds < 1) {
            onEventFired(decision.event);
            continue;
        }
        // The event as it is now; an edit made during the delay does not
        // reach it. Seconds are counted in 64 bits and held to what a timer
        // takes.
        const qint64 delayMs = std::min<qint64>(qint64(delaySeconds) * 1000, std::numeric_limits<int>::max());
        const ScheduledEvent event = decision.event;
        QTimer::singleShot(int(delayMs), this, [this, event] { onDelayedDtmfStart(event); });
    }
}

void MainWindow::onDelayedDtmfStart(const ScheduledEvent& event)
{
    // Switched off or held during the delay: the event stays out, as a
    // timed one would.
    if (const QString held = schedulerHoldsEvents(); !held.isEmpty()) {
        appendLog(QStringLiteral("DTMF delayed start - not starting %1 (%2)").arg(event.name, held));
        return;
    }
    onEventFired(event);
}

// The scheduler's off and hold switches stop events started by DTMF as they
// stop timed ones; there is no catch-up when they are released. End codes
// still stop playback: they start nothing.
QString MainWindow::schedulerHoldsEvents() const
{
    if (!scheduler)
        return QString();
    if (!scheduler->enabled())
        return QStringLiteral("scheduler off");
    if (scheduler->hold())
        return QStringLiteral("scheduler on hold");
    return QString();
}
