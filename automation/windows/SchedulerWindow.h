#pragma once

#include "ScheduledEvent.h"

#include <QDialog>
#include <QList>

class EventScheduler;
class QCheckBox;
class QLabel;
class QTreeWidget;

// The operator's view of the event scheduler: every event with its time,
// days, action, insert mode, name and state, a summary naming the next one,
// the scheduler's on and hold switches, and the buttons that add, edit,
// delete and run events and save or load the whole list.
//
// The one rule: row i of the tree is element i of the scheduler's list. The
// window never edits its tree; every change goes to the scheduler, whose
// changed() signal rebuilds the tree from the list. "Run Now" runs nothing
// itself: it hands the event to whoever listens to runRequested().
//
// The main window makes it once and keeps it: "Close" only hides it.
class SchedulerWindow : public QDialog
{
    Q_OBJECT

public:
    SchedulerWindow(EventScheduler* scheduler, QWidget* parent = nullptr);
    ~SchedulerWindow() override;

    // The widgets, for the tests that look at the window as an operator would.
    QTreeWidget* eventTree() const { return m_tree; }
    QCheckBox* schedulerOnBox() const { return m_onBox; }
    QCheckBox* holdBox() const { return m_holdBox; }
    QLabel* summaryLabel() const { return m_summary; }

    // How an event's action and insert mode read in the list.
    static QString actionText(const QString& action);
    static QString insertText(int insertMode);

signals:
    void runRequested(ScheduledEvent e);

public slots:
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void addEvent();
    void editEvent();
    void deleteEvent();
    void runSelected();
    void saveList();
    void loadList();

private:
    QLayout* buildSwitchRow();
    QLayout* buildButtonRow();
    void buildTree();

    // The tick of both boxes from the scheduler's switches, without
    // switching anything back.
    void showSwitches();
    QString summaryText() const;
    int currentIndex() const;

    // Lists the events of a list about to be loaded that start programs or
    // shut down the computer, and asks whether to go on; true when there
    // are none or the operator agrees.
    bool confirmSystemCommands(const QList<ScheduledEvent>& events);

    EventScheduler* m_scheduler = nullptr;
    QTreeWidget* m_tree = nullptr;
    QCheckBox* m_onBox = nullptr;
    QCheckBox* m_holdBox = nullptr;
    QLabel* m_summary = nullptr;
};
