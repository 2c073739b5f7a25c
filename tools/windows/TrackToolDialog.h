#pragma once

#include "Track.h"
#include "TrackParams.h"

#include <QColor>
#include <QDate>
#include <QDialog>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>

class AudioPlayer;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class WaveformView;

// The track tool: edits the stored parameters of one audio file (cue marks
// on its waveform, crossfade overrides, playback level, voiceover and the
// availability rules of the playlist generator) and stores them on "OK".
//
// The one rule: the window never changes a stored value that the operator
// did not touch. Every field remembers whether it was edited since the
// parameters were last shown; a field that was not writes back the stored
// value exactly as loaded, even where the field cannot show it (an intro
// beyond 120 s, a level beyond the field's range, a mark with more precision
// than hundredths of a second, one date of a range).
//
// The implementation is split by concern: TrackToolDialog.cpp (construction,
// marks, waveform, crossfade and level, loading and saving),
// TrackToolVoiceover.cpp (the voice insert and pre-listening) and
// TrackToolAvailability.cpp (disable, tags, dates and the daypart grid).
class TrackToolDialog : public QDialog
{
    Q_OBJECT

public:
    // The seven cue marks, in the order of the "Place:" list.
    enum Mark { StartMark, EndMark, IntroMark, OutroMark, HookInMark, HookOutMark, VoiceInsMark, MarkCount };

    struct MarkInfo
    {
        QString name;        // list entry and marker name
        QString label;       // field label
        double maxSeconds;   // field range 0 .. maxSeconds
        QColor color;        // marker colour
    };
    static const std::array<MarkInfo, MarkCount>& marks();

    // The level field covers what loudness normalising stores (+12 dB is
    // about 398 %).
    static constexpr int minimumLevelPercent = 10;
    static constexpr int maximumLevelPercent = 400;

    // Builds the window for a copy of the track, loads its stored
    // parameters and schedules the waveform load for the window's event loop.
    explicit TrackToolDialog(const Track& track, QWidget* parent = nullptr);
    ~TrackToolDialog() override;

    // A seconds field for a mark or a crossfade value: 0 .. maxSeconds,
    // hundredths, steps of 0.25, "not set" at 0.
    static QDoubleSpinBox* makeMarkSpin(double maxSeconds);

    // The day names of the daypart grid's rows, Monday first.
    static const QStringList& dayNames();

private:
    // --- Construction --------------------------------------------------
    void buildHeader();
    void buildPlaceRow();
    // The sections, side by side below the waveform (marks, crossfade and
    // voiceover on the left, availability on the right), so the window
    // fits a screen of 768 lines.
    QWidget* buildCueMarks();
    QWidget* buildCrossfade();
    QWidget* buildVoiceover();
    QWidget* buildAvailability();
    void buildButtons();
    void buildDaypartGrid();
    void connectEditTracking();

    // --- Parameters ------------------------------------------------------
    void loadParams();
    void showParams();
    void saveParams();
    void resetToDefaults();
    void onOkClicked();

    // --- Marks and waveform ---------------------------------------------
    void loadWaveformDeferred();
    void refreshMarkers();
    void placeMark(qint64 ms);
    void updateHookInfo();
    void onWaveformClicked(qlonglong ms);
    void onWaveformSelection(qlonglong startMs, qlonglong endMs);
    void autoLevel();
    // The value a mark has now: the stored one until its field is edited.
    qint64 markMs(Mark mark) const;
    qint64 storedMarkMs(const TrackParams& params, Mark mark) const;
    // A crossfade value as stored by saveParams (-1 for a field at 0).
    qint64 crossfadeValue(const QDoubleSpinBox* field, qint64 stored) const;

    // --- Voiceover (TrackToolVoiceover.cpp) -------------------------------
    void updateVoiceInsertSummary();
    void editVoiceoverParams();
    void preListenVoiceInsert();

    // --- Availability (TrackToolAvailability.cpp) -------------------------
    void showAvailability();
    void collectAvailability(TrackParams& params) const;
    void applyAvailabilityEnabling();
    void setAllDayparts(bool ticked);
    void onDaypartCellClicked(int row, int column);
    std::array<quint32, 7> gridMasks() const;

    // Edit tracking: the fields edited since showParams last ran.
    void markEdited(const QObject* field);
    bool isEdited(const QObject* field) const { return m_editedFields.contains(field); }

    Track m_track;
    TrackParams m_params;  // the working set
    bool m_showing = false;  // showParams is filling the widgets
    // Spin boxes and the tags field by pointer; the date range and the
    // daypart grid each count as one field (their check box stands for it).
    QSet<const QObject*> m_editedFields;

    WaveformView* m_waveform = nullptr;
    QComboBox* m_placeList = nullptr;
    std::array<QDoubleSpinBox*, MarkCount> m_markSpins{};
    QLabel* m_hookInfo = nullptr;
    QDoubleSpinBox* m_fadeInSpin = nullptr;
    QDoubleSpinBox* m_mixSpin = nullptr;
    QDoubleSpinBox* m_fadeOutSpin = nullptr;
    QDoubleSpinBox* m_mixStartSpin = nullptr;
    QSpinBox* m_levelSpin = nullptr;
    QPushButton* m_autoButton = nullptr;
    QLabel* m_measureLabel = nullptr;

    QGroupBox* m_voiceoverBox = nullptr;
    QPushButton* m_voiceButton = nullptr;
    QLabel* m_voiceSummary = nullptr;
    AudioPlayer* m_preListen = nullptr;

    QGroupBox* m_availabilityBox = nullptr;
    QCheckBox* m_disableCheck = nullptr;
    QLineEdit* m_tagsEdit = nullptr;
    QCheckBox* m_playBetweenCheck = nullptr;
    QDateEdit* m_fromDate = nullptr;
    QDateEdit* m_toDate = nullptr;
    QCheckBox* m_daypartCheck = nullptr;
    QTableWidget* m_daypartGrid = nullptr;
    QPushButton* m_selectAllButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    QLabel* m_statusLabel = nullptr;

    QPushButton* m_resetButton = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};
