#pragma once

#include "SegueOverride.h"
#include "Track.h"

#include <QDialog>
#include <QList>

class QDoubleSpinBox;

// The segue editor: a mix point and a fade-out for each junction between
// two or three consecutive playlist rows, replacing what playback would
// otherwise use there. It edits a list of overrides only; the opener reads
// overrides() after "OK" and hands it to the playlist.
//
// The one rule: a field at 0 ("inherit") comes back as -1, so "OK" after
// "Clear overrides" removes the junctions' overrides.
class SegueEditorDialog : public QDialog
{
    Q_OBJECT

public:
    // Entry i of `current` gives the starting values of junction i (between
    // tracks i and i + 1); missing entries start at "inherit".
    SegueEditorDialog(const QList<Track>& tracks, const QList<SegueOverride>& current, QWidget* parent = nullptr);
    ~SegueEditorDialog() override;

    // One entry per junction, filled by "OK"; empty until then.
    QList<SegueOverride> overrides() const { return m_overrides; }

    // A seconds field 0 .. 60, hundredths, steps of 0.25, "inherit" at 0.
    static QDoubleSpinBox* makeSecondsSpin();

private:
    void collectOverrides();
    void clearOverrides();

    QList<Track> m_tracks;
    QList<SegueOverride> m_overrides;
    QList<QDoubleSpinBox*> m_mixSpins;
    QList<QDoubleSpinBox*> m_fadeSpins;
};
