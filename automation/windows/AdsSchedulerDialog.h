#pragma once

#include <QDialog>
#include <QList>
#include <QSet>

class EventScheduler;
class QCheckBox;
class QListWidget;
class QTableWidget;
class QTimeEdit;

// Turns a plan of commercials into scheduled events in one step: a list of
// advertisement files, a list of ad-block times, the weekdays, and a grid in
// which a tick means "this ad plays in this block". "Create Events →
// Scheduler" adds one event per ticked cell to the scheduler.
//
// The one rule: grid row r is ad r and grid column c is block c, so every
// change of either list rebuilds the grid and clears every tick. Nothing of
// the plan is stored; only the events it creates remain, in the scheduler.
class AdsSchedulerDialog : public QDialog
{
    Q_OBJECT

public:
    AdsSchedulerDialog(EventScheduler* scheduler, QWidget* parent = nullptr);
    ~AdsSchedulerDialog() override;

    // The widgets, for the tests that fill the plan as an operator would.
    QListWidget* adsList() const { return m_ads; }
    QListWidget* blocksList() const { return m_blocks; }
    QTableWidget* grid() const { return m_grid; }
    QTimeEdit* blockTimeField() const { return m_blockTime; }
    QList<QCheckBox*> dayBoxes() const { return m_days; }

private slots:
    void addAds();
    void removeAd();
    void addBlock();
    void removeBlock();
    void rebuildGrid();
    void createEvents();

private:
    QWidget* buildAdsGroup();
    QWidget* buildBlocksGroup();
    QWidget* buildDaysGroup();
    QLayout* buildButtonRow();

    // The ticked days; empty when all seven are ticked (every day) or when
    // none is.
    QSet<int> chosenDays() const;
    bool anyDayTicked() const;

    EventScheduler* m_scheduler = nullptr;
    QListWidget* m_ads = nullptr;
    QListWidget* m_blocks = nullptr;
    QTableWidget* m_grid = nullptr;
    QTimeEdit* m_blockTime = nullptr;
    QList<QCheckBox*> m_days;  // Monday first: box n - 1 stands for day n
};
