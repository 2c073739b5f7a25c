// The left panel's "Scheduler" page: the on and manual switches of the
// event scheduler, the line that names the next event and the button that
// opens the scheduler window; and the resume after 'scheduler off SECONDS'.
//
// The switches live in the scheduler: the page's boxes and the status
// label show them whoever turned them, the page, a command or the
// scheduler window.

#include "MainWindow.h"

#include "AudioEngine.h"
#include "ElidedLabel.h"
#include "EventScheduler.h"
#include "OneLine.h"
#include "PlaylistModel.h"
#include "UrlMask.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

QWidget* MainWindow::buildSchedulerBox()
{
    auto* box = new QGroupBox(QStringLiteral("Scheduler"));
    auto* layout = new QVBoxLayout(box);

    auto* switches = new QHBoxLayout;
    schedulerOnBox = new QCheckBox(QStringLiteral("On"));
    schedulerOnBox->setChecked(true);
    schedulerManualBox = new QCheckBox(QStringLiteral("Manual"));
    switches->addWidget(schedulerOnBox);
    switches->addWidget(schedulerManualBox);
    switches->addStretch();
    layout->addLayout(switches);

    // An event's name or file may be long: it is elided, never widens the window.
    nextEventLabel = new ElidedLabel(QStringLiteral("No upcoming events"));
    nextEventLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    nextEventLabel->setStyleSheet(QStringLiteral("color:#0a4d8c;"));
    layout->addWidget(nextEventLabel, 1);

    auto* open = new QPushButton(QStringLiteral("Open Scheduler\u2026"));
    // Clicked, it would keep the focus, and Space would open the window
    // again instead of pausing.
    open->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(open);

    connect(schedulerOnBox, &QCheckBox::toggled, this, &MainWindow::onSchedulerToggled);
    connect(schedulerManualBox, &QCheckBox::toggled, this, &MainWindow::onSchedulerManualToggled);
    connect(open, &QPushButton::clicked, this, &MainWindow::openSchedulerWindow);
    return box;
}

// Made once the scheduler exists.
void MainWindow::connectSchedulerSwitches()
{
    schedulerResumeTimer = new QTimer(this);
    schedulerResumeTimer->setSingleShot(true);
    connect(schedulerResumeTimer, &QTimer::timeout, this, &MainWindow::resumeSchedulerAfterTimeout);
    connect(scheduler, &EventScheduler::switchesChanged, this, &MainWindow::showSchedulerSwitches);
    showSchedulerSwitches();
}

void MainWindow::showSchedulerSwitches()
{
    if (!scheduler)
        return;
    // Switched on by any hand: there is nothing left to resume.
    if (scheduler->enabled() && schedulerResumeTimer)
        schedulerResumeTimer->stop();
    for (const auto& [box, state] : {std::pair{schedulerOnBox, scheduler->enabled()},
                                     std::pair{schedulerManualBox, scheduler->hold()}}) {
        if (!box)
            continue;
        const QSignalBlocker quiet(box);
        box->setChecked(state);
    }
    showSchedulerState();
}

// The status label names the relay while one is on air or connecting.
void MainWindow::showSchedulerState()
{
    if (!schedulerLabel || (engine && engine->isRelaying()))
        return;
    const bool on = !scheduler || scheduler->enabled();
    schedulerLabel->setText(on ? QStringLiteral("Scheduler: Enabled") : QStringLiteral("Scheduler: Off"));
}

// The operator's click also calls off a resume still pending from
// 'scheduler off SECONDS': the scheduler stays as the operator left it.
void MainWindow::onSchedulerToggled(bool on)
{
    if (schedulerResumeTimer)
        schedulerResumeTimer->stop();
    if (scheduler)
        scheduler->setEnabled(on);
    const QString text = on ? QStringLiteral("Scheduler: Enabled") : QStringLiteral("Scheduler: Off");
    if (schedulerLabel && !(engine && engine->isRelaying()))
        schedulerLabel->setText(text);
    appendLog(text);
}

void MainWindow::onSchedulerManualToggled(bool manual)
{
    if (scheduler)
        scheduler->setHold(manual);
    appendLog(manual ? QStringLiteral("Scheduler: Manual mode") : QStringLiteral("Scheduler: Auto mode"));
}

void MainWindow::refreshSchedulerList()
{
    if (!nextEventLabel || !scheduler)
        return;
    const int count = int(scheduler->events().size());
    const QString plural = count == 1 ? QString() : QStringLiteral("s");
    if (count == 0) {
        nextEventLabel->setText(QStringLiteral("No events scheduled"));
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime when;
    const ScheduledEvent next = scheduler->nextEvent(now, &when);
    if (!when.isValid()) {
        nextEventLabel->setText(QStringLiteral("%1 event%2 (none upcoming)").arg(count).arg(plural));
        return;
    }
    // An unnamed event shows its action, whose stream address may hold a
    // password. The name takes the first of the label's two lines, whatever
    // line breaks it holds (an ad's event is named after its file).
    const QString name = OneLine::shown(next.name.isEmpty() ? UrlMask::maskedWords(next.action) : next.name);
    const QString time = when.date() == now.date() ? QStringLiteral("today ") + when.toString(QStringLiteral("HH:mm"))
                                                   : when.toString(QStringLiteral("ddd HH:mm"));
    nextEventLabel->setText(
        QStringLiteral("Next: %1\n%2  \u2022  %3 event%4").arg(name, time, QString::number(count), plural));
}

void MainWindow::resumeSchedulerAfterTimeout()
{
    if (scheduler)
        scheduler->setEnabled(true);
    showSchedulerState();
    appendLog(QStringLiteral("Scheduler resumed after timeout"));
}
