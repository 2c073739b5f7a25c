#pragma once

#include "TeaserSettings.h"
#include "Track.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class QGridLayout;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

// "Add teaser": the jingles, the number of tracks and the automatic hook
// length of a teaser of the coming tracks, with a live preview of what the
// teaser will hold.
//
// The one rule: the dialog edits one TeaserSettings value and stores
// nothing. Every change of a field rewrites that value and the preview;
// "Build and insert" emits buildRequested, and the main window renders,
// stores the settings and inserts the row. While it builds
// (setBuilding(true)) the dialog cannot be closed, because the build runs
// inside its event loop.
class TeaserDialog : public QDialog
{
    Q_OBJECT

public:
    // The tracks a teaser would feature now, in running order.
    using UpcomingTracks = std::function<QList<Track>()>;

    TeaserDialog(const TeaserSettings& settings, UpcomingTracks upcoming, QWidget* parent = nullptr);

    // The value as the fields last left it.
    TeaserSettings settings() const { return m_settings; }

    void setBuilding(bool building);
    bool isBuilding() const { return m_building; }

    QLineEdit* startJingleEdit() const { return m_startEdit; }
    QLineEdit* transitionEdit() const { return m_transitionEdit; }
    QLineEdit* endJingleEdit() const { return m_endEdit; }
    QSpinBox* maxTracksSpin() const { return m_maxTracksSpin; }
    QSpinBox* hookSecondsSpin() const { return m_hookSpin; }
    QListWidget* contentsList() const { return m_contents; }
    QPushButton* buildButton() const { return m_buildButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

public slots:
    // Copies the fields into the settings value and lists the plan for the
    // tracks coming up now.
    void previewTeaserContents();
    void reject() override;

signals:
    void buildRequested();

private:
    void buildWidgets();
    // One row of the grid: the label, a path field showing "(none)" when
    // empty, and a "..." button that picks a file for it.
    void addJinglePicker(const QString& label, QLineEdit*& edit, const QString& path);
    void chooseJingleFile(QLineEdit* edit);

    TeaserSettings m_settings;
    UpcomingTracks m_upcoming;
    bool m_building = false;

    QGridLayout* m_grid = nullptr;
    int m_gridRows = 0;
    QLineEdit* m_startEdit = nullptr;
    QLineEdit* m_transitionEdit = nullptr;
    QLineEdit* m_endEdit = nullptr;
    QSpinBox* m_maxTracksSpin = nullptr;
    QSpinBox* m_hookSpin = nullptr;
    QListWidget* m_contents = nullptr;
    QPushButton* m_buildButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};
