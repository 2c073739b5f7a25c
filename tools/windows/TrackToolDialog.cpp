// TrackToolDialog: construction, cue marks and waveform, crossfade and
// level, loading, resetting and saving the parameters.
#include "TrackToolDialog.h"

#include "AudioRender.h"
#include "LoudnessMeter.h"
#include "LevelPercent.h"
#include "OneLine.h"
#include "PlainToolTip.h"
#include "WaveformData.h"
#include "WaveformView.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString hintStyle = QStringLiteral("color:#666;");

// The columns of the track tool's waveform.
constexpr int waveformColumns = 1500;

// "Auto": the loudness target and the largest change, in LUFS and dB.
constexpr double autoTargetLufs = -18.0;
constexpr double autoMaxDb = 12.0;
// autoLevel() treats a reading at or below this as no measurement and leaves the level alone.
constexpr double silentLufs = -70.0;

// Seconds in a field become milliseconds truncated toward zero.
qint64 secondsToMs(double seconds)
{
    return qint64(seconds * 1000.0);
}


// Crossfade values: shown as "not set" below 1 ms.
double crossfadeSeconds(qint64 ms)
{
    // The -1 that crossfadeValue() gives for "not set" thus becomes 0, the field's minimum, where
    // the special text appears.
    return ms < 1 ? 0.0 : double(ms) / 1000.0;
}

}  // namespace

// Indexed by Mark, so the rows must keep the order of the enum. The name serves as the field's
// object name, the entry in the "Place:" list and the marker's key in the waveform; maxSeconds is
// the upper limit of the mark's field.
const std::array<TrackToolDialog::MarkInfo, TrackToolDialog::MarkCount>& TrackToolDialog::marks()
{
    static const std::array<MarkInfo, MarkCount> table{{
        {QStringLiteral("Start"), QStringLiteral("Start:"), 3600, QColor(120, 220, 140)},
        {QStringLiteral("End"), QStringLiteral("End:"), 3600, QColor(220, 120, 120)},
        {QStringLiteral("Intro"), QStringLiteral("Intro:"), 120, QColor(120, 180, 240)},
        {QStringLiteral("Outro"), QStringLiteral("Outro:"), 120, QColor(120, 180, 240)},
        {QStringLiteral("Hook in"), QStringLiteral("Hook in:"), 3600, QColor(240, 200, 100)},
        {QStringLiteral("Hook out"), QStringLiteral("Hook out:"), 3600, QColor(240, 200, 100)},
        {QStringLiteral("Voice ins"), QStringLiteral("Voice ins:"), 3600, QColor(240, 130, 200)},
    }};
    return table;
}

// Used for cue marks and crossfade values alike. setValue() clamps to the range and rounds to
// hundredths, so a field may show less than is stored; that is why saving goes back to m_params
// for fields nobody edited.
QDoubleSpinBox* TrackToolDialog::makeMarkSpin(double maxSeconds)
{
    auto* spin = new QDoubleSpinBox;
    spin->setRange(0.0, maxSeconds);
    spin->setDecimals(2);
    spin->setSingleStep(0.25);
    spin->setSuffix(QStringLiteral(" sec"));
    spin->setSpecialValueText(QStringLiteral("not set"));
    return spin;
}

// Builds the sections first, then connects, then loads. The order matters: connectEditTracking()
// and showParams() use fields from several sections, so all of them must exist by then.
TrackToolDialog::TrackToolDialog(const Track& track, QWidget* parent) : QDialog(parent), m_track(track)
{
    setWindowTitle(QStringLiteral("Track Tool - ") + OneLine::shown(m_track.displayText()));
    setMinimumWidth(560);
    // The sections' own least size counts too (the minimum width set here
    // would otherwise stand for the whole of it, and squeeze the grid).
    (new QVBoxLayout(this))->setSizeConstraint(QLayout::SetMinimumSize);

    buildHeader();
    m_waveform = new WaveformView;
    m_waveform->setObjectName(QStringLiteral("waveform"));
    layout()->addWidget(m_waveform);
    buildPlaceRow();
    auto* sections = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(buildCueMarks());
    left->addWidget(buildCrossfade());
    left->addWidget(buildVoiceover());
    left->addStretch();
    sections->addLayout(left, 1);
    sections->addWidget(buildAvailability());
    // layout() returns a plain QLayout, which has no addLayout(); the cast is valid because the
    // constructor installed a QVBoxLayout.
    static_cast<QVBoxLayout*>(layout())->addLayout(sections);
    buildButtons();

    connect(m_okButton, &QPushButton::clicked, this, &TrackToolDialog::onOkClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_resetButton, &QPushButton::clicked, this, &TrackToolDialog::resetToDefaults);
    connect(m_waveform, &WaveformView::positionClicked, this, &TrackToolDialog::onWaveformClicked);
    connect(m_waveform, &WaveformView::selectionChanged, this, &TrackToolDialog::onWaveformSelection);
    connectEditTracking();

    // Fills the fields after the edit tracking is connected; m_showing keeps these changes from
    // counting as edits.
    loadParams();
    // Needed even after loading: if a box was unticked and stays so, toggled is not sent, and the
    // date fields and the grid would remain enabled.
    applyAvailabilityEnabling();

    // Decoded only once exec() runs the window's event loop.
    QTimer::singleShot(0, this, &TrackToolDialog::loadWaveformDeferred);
}

// The pre-listen player is a child and stops as it goes.
TrackToolDialog::~TrackToolDialog() = default;

// ------------------------------------------------------------ construction

void TrackToolDialog::buildHeader()
{
    // The title and the file name take a line each, whatever line breaks
    // their tags or name hold.
    const QString wholeTitle = OneLine::shown(m_track.displayText());
    // Splits at both kinds of separator, so "Music/a.mp3" and "Music\a.mp3" both give "a.mp3".
    const QString fileName =
        OneLine::shown(m_track.filePath.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1));
    // A long title or file name is elided to the window's least width, so
    // it never makes the window wider; the tooltip has them whole, as
    // written.
    auto* header = new QLabel;
    // The title is drawn in bold, which is usually wider, so it has to be measured in bold as
    // well.
    QFont bold = header->font();
    bold.setBold(true);
    // Relies on the constructor setting the minimum width before this call: 560 - 40 leaves 520
    // pixels for the text.
    const int room = minimumWidth() - 40;
    const QString title = QFontMetrics(bold).elidedText(wholeTitle, Qt::ElideRight, room);
    const QString file = header->fontMetrics().elidedText(fileName, Qt::ElideMiddle, room);
    // Escaped so that "<" or "&" in a tag shows as text instead of being read as markup. Escaping
    // comes after eliding; the other way round, an entity such as "&amp;" could be cut in two and
    // would be measured at its written length.
    header->setText(QStringLiteral("<b>%1</b><br><span style='color:#666;'>%2</span>")
                        .arg(title.toHtmlEscaped(), file.toHtmlEscaped()));
    header->setTextFormat(Qt::RichText);
    header->setObjectName(QStringLiteral("header"));
    if (title != wholeTitle || file != fileName)
        header->setToolTip(wholeTitle + QLatin1Char('\n') + fileName);
    PlainToolTip::keep(header);
    layout()->addWidget(header);
}

void TrackToolDialog::buildPlaceRow()
{
    auto* row = new QHBoxLayout;
    auto* hint = new QLabel(QStringLiteral("Click the waveform to place the selected mark."));
    hint->setStyleSheet(hintStyle);
    row->addWidget(hint, 1);
    row->addWidget(new QLabel(QStringLiteral("Place:")));
    m_placeList = new QComboBox;
    m_placeList->setObjectName(QStringLiteral("placeList"));
    // Entry i is mark i, as placeMark() uses the list's index directly as the mark. Sorting the
    // list or adding other entries would place the wrong mark.
    for (const MarkInfo& mark : marks())
        m_placeList->addItem(mark.name);
    m_placeList->setCurrentIndex(0);
    row->addWidget(m_placeList);
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
    layout()->addWidget(new QLabel(QStringLiteral("<i>Intro and outro are used by voice tracking; the hook marks "
                                                  "select the part of the track used in Teasers (under 21 seconds).</i>")));
}

// Makes the fields of all marks, including the voice insert, which is not laid out in this grid.
// Must run before anything else uses m_markSpins.
QWidget* TrackToolDialog::buildCueMarks()
{
    for (int mark = 0; mark < MarkCount; ++mark) {
        m_markSpins[mark] = makeMarkSpin(marks()[mark].maxSeconds);
        m_markSpins[mark]->setObjectName(marks()[mark].name);
    }

    auto* box = new QGroupBox(QStringLiteral("Cue marks"));
    auto* grid = new QGridLayout(box);
    auto addPair = [&](int row, Mark left, Mark right) {
        grid->addWidget(new QLabel(marks()[left].label), row, 0);
        grid->addWidget(m_markSpins[left], row, 1);
        grid->addWidget(new QLabel(marks()[right].label), row, 2);
        grid->addWidget(m_markSpins[right], row, 3);
    };
    addPair(0, StartMark, EndMark);
    addPair(1, IntroMark, OutroMark);
    addPair(2, HookInMark, HookOutMark);
    m_hookInfo = new QLabel;
    m_hookInfo->setObjectName(QStringLiteral("hookInfo"));
    m_hookInfo->setStyleSheet(hintStyle);
    grid->addWidget(m_hookInfo, 3, 0, 1, 4);
    // The note on what the marks are for runs across the window, under the
    // waveform (buildPlaceRow): in this column it would need three lines.

    connect(m_markSpins[HookInMark], &QDoubleSpinBox::valueChanged, this, &TrackToolDialog::updateHookInfo);
    connect(m_markSpins[HookOutMark], &QDoubleSpinBox::valueChanged, this, &TrackToolDialog::updateHookInfo);
    // Sets the first text, since the fields have sent no signal yet; m_hookInfo has to exist by
    // then.
    updateHookInfo();
    return box;
}

// Builds the fade, mix and level fields. A 0 in one of the four time fields means "not set" and is
// saved as -1, while the level always has a value.
QWidget* TrackToolDialog::buildCrossfade()
{
    m_fadeInSpin = makeMarkSpin(30);
    m_fadeInSpin->setObjectName(QStringLiteral("fadeIn"));
    m_mixSpin = makeMarkSpin(60);
    m_mixSpin->setObjectName(QStringLiteral("mix"));
    m_fadeOutSpin = makeMarkSpin(30);
    m_fadeOutSpin->setObjectName(QStringLiteral("fadeOut"));
    m_mixStartSpin = makeMarkSpin(60);
    m_mixStartSpin->setObjectName(QStringLiteral("mixStart"));
    m_mixStartSpin->setToolTip(QStringLiteral("Lets this track start earlier in the mix - typically set after a "
                                              "quiet intro. Requires a Start mark."));
    m_levelSpin = new QSpinBox;
    m_levelSpin->setObjectName(QStringLiteral("level"));
    m_levelSpin->setRange(minimumLevelPercent, maximumLevelPercent);
    m_levelSpin->setSuffix(QStringLiteral(" %"));
    // A starting value until showParams() puts in the stored level. It is set before the edit
    // tracking is connected, so it is not taken for an edit.
    m_levelSpin->setValue(100);
    m_autoButton = new QPushButton(QStringLiteral("Auto"));
    m_autoButton->setObjectName(QStringLiteral("auto"));
    m_autoButton->setToolTip(QStringLiteral("Measure loudness (EBU R128) and set the level automatically. The audio "
                                            "file is not modified."));
    m_measureLabel = new QLabel;
    m_measureLabel->setObjectName(QStringLiteral("measurement"));
    m_measureLabel->setStyleSheet(hintStyle);

    auto* box = new QGroupBox(QStringLiteral("Crossfade (overrides the file type and Music defaults)"));
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel(QStringLiteral("Fade in:")), 0, 0);
    grid->addWidget(m_fadeInSpin, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Mix:")), 0, 2);
    grid->addWidget(m_mixSpin, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("Fade out:")), 1, 0);
    grid->addWidget(m_fadeOutSpin, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Mix start:")), 1, 2);
    grid->addWidget(m_mixStartSpin, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Playback level:")), 2, 0);
    grid->addWidget(m_levelSpin, 2, 1);
    grid->addWidget(m_autoButton, 2, 2);
    grid->addWidget(m_measureLabel, 2, 3);

    connect(m_autoButton, &QPushButton::clicked, this, &TrackToolDialog::autoLevel);
    return box;
}

void TrackToolDialog::buildButtons()
{
    auto* row = new QHBoxLayout;
    m_resetButton = new QPushButton(QStringLiteral("Reset to defaults"));
    m_okButton = new QPushButton(QStringLiteral("OK"));
    m_okButton->setDefault(true);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"));
    row->addWidget(m_resetButton);
    row->addStretch();
    row->addWidget(m_okButton);
    row->addWidget(m_cancelButton);
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

// A field counts as edited once its value changes other than by showParams
// (typing, stepping, a click on the waveform, "Auto").
void TrackToolDialog::connectEditTracking()
{
    // The inner lambda captures the field by value, as the parameter is gone by the time the
    // signal arrives.
    auto track = [this](QDoubleSpinBox* spin) {
        connect(spin, &QDoubleSpinBox::valueChanged, this, [this, spin] { markEdited(spin); });
    };
    for (QDoubleSpinBox* spin : m_markSpins)
        track(spin);
    for (QDoubleSpinBox* spin : {m_fadeInSpin, m_mixSpin, m_fadeOutSpin, m_mixStartSpin})
        track(spin);
    connect(m_levelSpin, &QSpinBox::valueChanged, this, [this] { markEdited(m_levelSpin); });
}

// Records a field, or the widget that stands for a group of them, as changed by the user. While
// showParams() fills the window nothing is recorded, so the set holds only changes made after the
// last load or reset.
void TrackToolDialog::markEdited(const QObject* field)
{
    if (!m_showing)
        m_editedFields.insert(field);
}

// ------------------------------------------------------------ parameters

void TrackToolDialog::loadParams()
{
    m_params = TrackParams::load(m_track.filePath);
    showParams();
}

// Puts m_params into every field and forgets earlier edits. Used for the first load and for "Reset
// to defaults", so both leave the window in the same unedited state.
void TrackToolDialog::showParams()
{
    m_showing = true;
    // Has to come before refreshMarkers(), which goes through markMs(): with no field marked as
    // edited, the markers are drawn from the exact stored milliseconds and not from rounded field
    // values.
    m_editedFields.clear();

    for (int mark = 0; mark < MarkCount; ++mark)
        m_markSpins[mark]->setValue(double(storedMarkMs(m_params, Mark(mark))) / 1000.0);
    updateVoiceInsertSummary();
    refreshMarkers();

    m_fadeInSpin->setValue(crossfadeSeconds(m_params.fadeIn));
    m_mixSpin->setValue(crossfadeSeconds(m_params.mix));
    m_fadeOutSpin->setValue(crossfadeSeconds(m_params.fadeOut));
    m_mixStartSpin->setValue(crossfadeSeconds(m_params.mixStart));
    m_levelSpin->setValue(levelPercent(m_params.level));

    showAvailability();
    m_statusLabel->setText(TrackParams::isDefault(m_params) ? QStringLiteral("Using defaults")
                                                             : QStringLiteral("Customised"));
    // From here on, changes count as edits again. An early return added above would have to reset
    // this too, or later edits would be ignored and the old values saved.
    m_showing = false;
}

// Builds a complete new set, taking edited values from the fields and the rest from m_params. An
// untouched value therefore survives rounding and clamping: an intro stored as 150,000 ms shows as
// 120.00 sec, the field's limit, yet is saved as 150,000.
void TrackToolDialog::saveParams()
{
    TrackParams set;
    set.start = markMs(StartMark);
    set.end = markMs(EndMark);
    set.intro = markMs(IntroMark);
    set.outro = markMs(OutroMark);
    set.hookIn = markMs(HookInMark);
    set.hookOut = markMs(HookOutMark);
    // The whole voice-over part is copied first and its insert point replaced after; in the
    // reverse order the copy would overwrite the edited point.
    set.voiceover = m_params.voiceover;
    set.voiceover.ins = markMs(VoiceInsMark);
    set.fadeIn = int(crossfadeValue(m_fadeInSpin, m_params.fadeIn));
    set.mix = int(crossfadeValue(m_mixSpin, m_params.mix));
    set.fadeOut = int(crossfadeValue(m_fadeOutSpin, m_params.fadeOut));
    set.mixStart = crossfadeValue(m_mixStartSpin, m_params.mixStart);
    // An untouched gain of 0.707 shows as 71 % and is saved as 0.707; once the field is edited to
    // 72 %, 0.72 is saved.
    set.level = isEdited(m_levelSpin) ? m_levelSpin->value() / 100.0 : m_params.level;
    set.rating = m_params.rating;
    collectAvailability(set);

    // Only now may m_params change, because markMs(), crossfadeValue() and collectAvailability()
    // read the old values from it above.
    m_params = set;
    TrackParams::save(m_track.filePath, set);
}

// Replaces the working copy only; the track's stored parameters change when "OK" saves, and
// "Cancel" leaves them as they were. The rating goes back to its default as well, since
// saveParams() takes it from m_params.
void TrackToolDialog::resetToDefaults()
{
    m_params = TrackParams();
    showParams();
    // The check boxes may already have been unticked, in which case no signal updates the
    // enabling.
    applyAvailabilityEnabling();
}

void TrackToolDialog::onOkClicked()
{
    saveParams();
    accept();
}

// Maps a mark to its member in the parameters, so that loading, saving and drawing can loop over
// marks or name them by index.
qint64 TrackToolDialog::storedMarkMs(const TrackParams& params, Mark mark) const
{
    switch (mark) {
    case StartMark:
        return params.start;
    case EndMark:
        return params.end;
    case IntroMark:
        return params.intro;
    case OutroMark:
        return params.outro;
    case HookInMark:
        return params.hookIn;
    case HookOutMark:
        return params.hookOut;
    case VoiceInsMark:
        return params.voiceover.ins;
    // Listed in place of a default label, so that a compiler can warn when a new mark is missing
    // from the switch.
    case MarkCount:
        break;
    }
    return 0;
}

// The mark's current value for both saving and drawing: the field once edited, otherwise the
// stored milliseconds. A mark stored as 12,252 ms shows as 12.25 sec and stays 12,252 until
// edited; after an edit to 12.50 it is 12,500.
qint64 TrackToolDialog::markMs(Mark mark) const
{
    const QDoubleSpinBox* field = m_markSpins[mark];
    return isEdited(field) ? secondsToMs(field->value()) : storedMarkMs(m_params, mark);
}

qint64 TrackToolDialog::crossfadeValue(const QDoubleSpinBox* field, qint64 stored) const
{
    if (!isEdited(field))
        return stored;
    // Unlike a cue mark, which is saved as 0 when emptied, an emptied crossfade field becomes -1.
    // A field at 2.50 gives 2500, and a stored 0 that nobody touched stays 0.
    return field->value() == 0.0 ? -1 : secondsToMs(field->value());
}

// ------------------------------------------------------------ waveform

void TrackToolDialog::loadWaveformDeferred()
{
    // Without a file path, or for a stream, nothing is decoded; the markers were already handed to
    // the view by showParams().
    if (m_track.filePath.isEmpty() || m_track.isStream)
        return;
    // The decode waits in a local event loop: the window may go meanwhile.
    QPointer<TrackToolDialog> self(this);
    WaveformData data;
    const bool loaded = data.load(m_track.filePath, waveformColumns);
    // Nothing of this object may be touched before this check, not even m_waveform.
    if (!self)
        return;
    if (loaded)
        m_waveform->setWaveform(data);
    // Runs whether or not the decoding worked, so the view has the current marks in both cases.
    refreshMarkers();
}

// Removes every marker and sets all of them again from markMs(), so it can be called after any
// change without tracking which mark moved.
void TrackToolDialog::refreshMarkers()
{
    if (!m_waveform)
        return;
    m_waveform->clearMarkers();
    for (int mark = 0; mark < MarkCount; ++mark)
        m_waveform->setMarker(marks()[mark].name, markMs(Mark(mark)), marks()[mark].color);
}

// Writes the clicked position into the field of the mark chosen in the list; the field then clamps
// it to the mark's limit. A click at 200 s with "Intro" chosen gives 120 s.
void TrackToolDialog::placeMark(qint64 ms)
{
    const int mark = m_placeList->currentIndex();
    // An empty selection has index -1, which must not reach the array.
    if (mark < 0 || mark >= MarkCount)
        return;
    m_markSpins[mark]->setValue(double(ms) / 1000.0);
    markEdited(m_markSpins[mark]);  // also when the field held that value already
    refreshMarkers();
}

void TrackToolDialog::onWaveformClicked(qlonglong ms)
{
    placeMark(ms);
}

// Dragging over the waveform sets the hook in and hook out together, whatever mark the "Place:"
// list has chosen.
void TrackToolDialog::onWaveformSelection(qlonglong startMs, qlonglong endMs)
{
    m_markSpins[HookInMark]->setValue(double(startMs) / 1000.0);
    m_markSpins[HookOutMark]->setValue(double(endMs) / 1000.0);
    // setValue() sends no signal when the field already shows that value. Without these calls, a
    // stored 12,252 ms would stay in force when the selection lands on the 12.25 sec shown.
    markEdited(m_markSpins[HookInMark]);
    markEdited(m_markSpins[HookOutMark]);
    refreshMarkers();
}

// Runs on each change of either hook field and only informs; it changes no value. The order of the
// tests matters: two unset fields have length 0 and would otherwise be reported as being in the
// wrong order.
void TrackToolDialog::updateHookInfo()
{
    const double hookIn = m_markSpins[HookInMark]->value();
    const double hookOut = m_markSpins[HookOutMark]->value();
    const double length = hookOut - hookIn;
    const QString seconds = QString::number(length, 'f', 1);
    // In 0 and out 0 is no hook; in 30 and out 0 gives -30, the wrong order; 30 to 51 gives 21.0,
    // too long; 30 to 45.5 gives "Hook length 15.5 s."
    if (hookIn <= 0.0 && hookOut <= 0.0)
        m_hookInfo->setText(QStringLiteral("No hook set - Teasers will pick one automatically."));
    else if (length <= 0.0)
        m_hookInfo->setText(QStringLiteral("Hook out must be after hook in."));
    else if (length >= 21.0)
        m_hookInfo->setText(QStringLiteral("Hook is %1 s - must be under 21 s.").arg(seconds));
    else
        m_hookInfo->setText(QStringLiteral("Hook length %1 s.").arg(seconds));
}

// ------------------------------------------------------------ level

void TrackToolDialog::autoLevel()
{
    if (m_track.filePath.isEmpty() || m_track.isStream)
        return;
    // Keeps a second click from starting another measurement while the first one runs its event
    // loop.
    m_autoButton->setEnabled(false);
    m_measureLabel->setText(QStringLiteral("Analysing..."));
    // Lets the window show "Analysing..." and the disabled button before the measurement starts.
    QCoreApplication::processEvents();

    // The measurement decodes in a local event loop: "OK" or "Cancel" may
    // close the window meanwhile, and the window may even be destroyed.
    QPointer<TrackToolDialog> self(this);
    LoudnessResult result;
    {
        // The inner scope destroys the renderer as soon as the result is there, before the check
        // on the window.
        AudioRender render;
        result = render.measureLoudness(m_track.filePath, AudioRender::decodeTimeoutMs);
    }
    if (!self)
        return;
    // On failure only the label changes; the level field keeps its value and is not marked as
    // edited.
    if (!result.ok || result.lufs <= silentLufs) {
        m_measureLabel->setText(QStringLiteral("Could not measure"));
    } else {
        double gain = LoudnessMeter::gainForTarget(result.lufs, autoTargetLufs, autoMaxDb);
        // Applied after the loudness gain, so that the track's peak has the last word on the
        // level.
        gain = LoudnessMeter::limitGainToPeak(gain, result.peak);
        // The gain is a factor, so 1.234 becomes 123 %; the field then holds it within its own
        // limits.
        m_levelSpin->setValue(levelPercent(gain));
        // Marks the level as edited even if the percentage is unchanged, so "OK" saves the
        // measured value and not the stored gain.
        markEdited(m_levelSpin);
        m_measureLabel->setText(QStringLiteral("%1 LUFS").arg(QString::number(result.lufs, 'f', 1)));
    }
    // Reached after success and failure alike, so the measurement can be repeated.
    m_autoButton->setEnabled(true);
}
