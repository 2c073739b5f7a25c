#pragma once

#include "ScheduledEvent.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QTimeEdit;

// The form for one scheduled event: what it plays or runs, when it fires,
// how it enters the playlist and which DTMF tones start or end it.
//
// The one rule: the dialog validates nothing and changes nothing. Its caller
// runs it modally and, after acceptance, reads the edited event back with
// scheduledEvent(); every field of the event is on the form, so nothing of
// the event it was opened on survives except what the form shows.
class EventEditorDialog : public QDialog
{
    Q_OBJECT

public:
    explicit EventEditorDialog(const ScheduledEvent& event = ScheduledEvent(), QWidget* parent = nullptr);
    ~EventEditorDialog() override;

    // The event the form now describes, built from a default event.
    ScheduledEvent scheduledEvent() const;

    // The widgets, for the tests that fill the form as an operator would.
    QLineEdit* nameField() const { return m_name; }
    QLineEdit* commandField() const { return m_command; }
    QTimeEdit* timeField() const { return m_time; }
    QList<QCheckBox*> dayBoxes() const { return m_days; }
    QCheckBox* onceOnDateBox() const { return m_onceOnDate; }
    QDateEdit* dateField() const { return m_date; }
    QComboBox* insertModeChoice() const { return m_insertMode; }
    QCheckBox* startPlayingBox() const { return m_startPlaying; }
    QCheckBox* enabledBox() const { return m_enabled; }
    QLineEdit* dtmfStartField() const { return m_dtmfStart; }
    QLineEdit* dtmfEndField() const { return m_dtmfEnd; }
    QCheckBox* dtmfOnlyBox() const { return m_dtmfOnly; }

private:
    QWidget* buildActionGroup(const ScheduledEvent& event);
    QWidget* buildTimeGroup(const ScheduledEvent& event);
    QWidget* buildFiringGroup(const ScheduledEvent& event);
    QWidget* buildDtmfGroup(const ScheduledEvent& event);
    QLayout* buildButtonRow();

    // "Browse...": a chosen file replaces the command field's text.
    void browseTarget();

    QLineEdit* m_name = nullptr;
    QLineEdit* m_command = nullptr;
    QTimeEdit* m_time = nullptr;
    QList<QCheckBox*> m_days;  // Monday first: box n - 1 stands for day n
    QCheckBox* m_onceOnDate = nullptr;
    QDateEdit* m_date = nullptr;
    QComboBox* m_insertMode = nullptr;
    QCheckBox* m_startPlaying = nullptr;
    QCheckBox* m_enabled = nullptr;
    QLineEdit* m_dtmfStart = nullptr;
    QLineEdit* m_dtmfEnd = nullptr;
    QCheckBox* m_dtmfOnly = nullptr;
};
