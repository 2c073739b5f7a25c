// The left panel's "Scheduler" page: the on and manual switches of the
// event scheduler, the line that names the next event and the button that
// opens the scheduler window.

#include "MainWindow.h"

#include "EventScheduler.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QWidget* MainWindow::buildSchedulerBox()
{
    auto* box = new QGroupBox(QStringLiteral("Scheduler"));
    auto* layout = new QVBoxLayout(box);

    auto* switches = new QHBoxLayout;
    auto* on = new QCheckBox(QStringLiteral("On"));
    on->setChecked(true);
    auto* manual = new QCheckBox(QStringLiteral("Manual"));
    switches->addWidget(on);
    switches->addWidget(manual);
    switches->addStretch();
    layout->addLayout(switches);

    nextEventLabel = new QLabel(QStringLiteral("No upcoming events"));
    nextEventLabel->setWordWrap(true);
    nextEventLabel->setStyleSheet(QStringLiteral("color:#0a4d8c;"));
    layout->addWidget(nextEventLabel, 1);

    auto* open = new QPushButton(QStringLiteral("Open Scheduler\u2026"));
    layout->addWidget(open);

    connect(on, &QCheckBox::toggled, this, &MainWindow::onSchedulerToggled);
    connect(manual, &QCheckBox::toggled, this, &MainWindow::onSchedulerManualToggled);
    connect(open, &QPushButton::clicked, this, &MainWindow::openSchedulerWindow);
    return box;
}

void MainWindow::onSchedulerToggled(bool on)
{
    if (scheduler)
        scheduler->setEnabled(on);
    const QString text = on ? QStringLiteral("Scheduler: Enabled") : QStringLiteral("Scheduler: Off");
    if (schedulerLabel)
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
    const QString name = next.name.isEmpty() ? next.action : next.name;
    const QString time = when.date() == now.date() ? QStringLiteral("today ") + when.toString(QStringLiteral("HH:mm"))
                                                   : when.toString(QStringLiteral("ddd HH:mm"));
    nextEventLabel->setText(
        QStringLiteral("Next: %1\n%2  \u2022  %3 event%4").arg(name, time, QString::number(count), plural));
}

void MainWindow::resumeSchedulerAfterTimeout()
{
    if (scheduler)
        scheduler->setEnabled(true);
    if (schedulerLabel)
        schedulerLabel->setText(QStringLiteral("Scheduler: Enabled"));
    appendLog(QStringLiteral("Scheduler resumed after timeout"));
}
