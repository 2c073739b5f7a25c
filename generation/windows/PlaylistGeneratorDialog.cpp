/*
 * Lets the user set up a rotation of libraries and the rules for it, runs a PlaylistGenerationJob
 * on them and hands the tracks on. generate() collects the widgets' values through form() and
 * starts the job, whose signals lead to onGenerated, onFailed or the cancelled handler; each of
 * these ends the running state that setRunning began. The separation and filter fields start from
 * the stored settings, whereas length, artist repeat and rotation start from fixed values. The
 * build functions create the widgets, so they run before connectJob, fillRotation and
 * updateEstimate.
 */
#include "PlaylistGeneratorDialog.h"

#include "GeneratorSettings.h"
#include "MusicLibrary.h"
#include "PlaylistGenerationJob.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Has to begin with "(", because addToRotation recognises the placeholder by that character alone.
const QString noLibrariesEntry = QStringLiteral("(no libraries - add some in Music Library)");

// Returns the control with its own type, so it can be created, named and assigned in one
// expression. The object name makes it findable through findChild.
template<typename Control>
Control* named(Control* control, const char* name)
{
    control->setObjectName(QLatin1String(name));
    return control;
}

// A spin box whose 0 reads "any".
QSpinBox* anySpin(int maximum, int value, const char* name)
{
    auto* spin = named(new QSpinBox, name);
    // Qt shows the special text at the minimum of the range, so the range must start at 0 for
    // "any" to appear there.
    spin->setRange(0, maximum);
    spin->setSpecialValueText(QStringLiteral("any"));
    spin->setValue(value);
    return spin;
}

QToolButton* arrowButton(const QString& arrow, const QString& tooltip = QString())
{
    auto* button = new QToolButton;
    button->setText(arrow);
    button->setToolTip(tooltip);
    return button;
}

}  // namespace

// The job is created in the initialiser list because buildButtonRow already connects the Cancel
// button to it.
PlaylistGeneratorDialog::PlaylistGeneratorDialog(QWidget* parent)
    : QDialog(parent)
    , job(named(new PlaylistGenerationJob(this), "job"))
{
    setWindowTitle(QStringLiteral("Playlist Generator"));
    setMinimumSize(680, 460);

    auto* intro = new QLabel(QStringLiteral("Build a rotation from your libraries. Tracks are pulled from each "
                                            "library in turn until the target length is reached."));
    intro->setWordWrap(true);

    auto* libraryArea = new QWidget;
    libraryArea->setLayout(buildLibraryGrid());
    libraryArea->layout()->setContentsMargins(0, 0, 0, 0);
    // Loaded once and passed to both boxes that need it, so they show the same state of the
    // settings.
    const GeneratorSettings stored = GeneratorSettings::load();
    QWidget* options = buildOptionsBox();
    QWidget* separation = buildSeparationBox(stored);
    QWidget* filters = buildFiltersBox(stored);
    // These are the parts setRunning disables during a run. The button row is left out so that
    // Cancel and Close stay usable; a new form section has to be added here to be locked as well.
    formAreas = {libraryArea, options, separation, filters};

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    // The only stretch factor in this layout, so spare height goes to the two lists.
    layout->addWidget(libraryArea, 1);
    layout->addWidget(options);
    layout->addWidget(separation);
    layout->addWidget(filters);
    layout->addLayout(buildButtonRow());

    // Comes after buildButtonRow, which creates the progress bar that is connected here.
    connectJob();
    fillRotation();
    // fillRotation does not refresh the label itself, so the first estimate is made once the
    // entries are in.
    updateEstimate();
    // Opens with room for every rule; it can shrink to the minimum.
    resize(680, 720);
}

// Closing the window while a run lasts cancels it; the job's destructor
// waits for its worker to stop at its next row or slot.
PlaylistGeneratorDialog::~PlaylistGeneratorDialog() = default;

// 0 is shown as "off", in line with violatesSeparation, where a window of 0 never blocks. The
// upper end, 1440 minutes, is 24 hours; a larger stored value is shown and used as 1440.
QSpinBox* PlaylistGeneratorDialog::makeMinutesSpin(int value)
{
    auto* spin = new QSpinBox;
    spin->setRange(0, 1440);
    spin->setSuffix(QStringLiteral(" min"));
    spin->setSpecialValueText(QStringLiteral("off"));
    spin->setValue(value);
    return spin;
}

// Has to run before the other build functions' signals can fire, since updateEstimate reads the
// rotation list and writes the label created here. The lists and the arrow column each span rows 1
// to 6 beneath their headings.
QLayout* PlaylistGeneratorDialog::buildLibraryGrid()
{
    auto* grid = new QGridLayout;

    librariesList = named(new QListWidget, "librariesList");
    const QStringList names = MusicLibrary::libraryNames();
    librariesList->addItems(names);
    // An empty list gets one line of explanation. It can be selected like a library, and
    // addToRotation is what keeps it out of the rotation.
    if (names.isEmpty())
        librariesList->addItem(noLibrariesEntry);
    grid->addWidget(new QLabel(QStringLiteral("Libraries")), 0, 0);
    grid->addWidget(librariesList, 1, 0, 6, 1);

    QToolButton* addButton = arrowButton(QStringLiteral("\u2192"), QStringLiteral("Add to rotation"));
    QToolButton* removeButton = arrowButton(QStringLiteral("\u2190"), QStringLiteral("Remove from rotation"));
    QToolButton* upButton = arrowButton(QStringLiteral("\u2191"));
    QToolButton* downButton = arrowButton(QStringLiteral("\u2193"));
    auto* arrows = new QVBoxLayout;
    arrows->addStretch(1);
    arrows->addWidget(addButton);
    arrows->addWidget(removeButton);
    arrows->addSpacing(12);
    arrows->addWidget(upButton);
    arrows->addWidget(downButton);
    arrows->addStretch(1);
    grid->addLayout(arrows, 1, 1, 6, 1);

    rotationList = named(new QListWidget, "rotationList");
    estimateLabel = named(new QLabel, "estimateLabel");
    auto* rotationHeader = new QHBoxLayout;
    rotationHeader->addWidget(new QLabel(QStringLiteral("Rotation (order)")));
    rotationHeader->addStretch(1);
    rotationHeader->addWidget(estimateLabel);
    grid->addLayout(rotationHeader, 0, 2);
    grid->addWidget(rotationList, 1, 2, 6, 1);

    connect(addButton, &QToolButton::clicked, this, &PlaylistGeneratorDialog::addToRotation);
    connect(removeButton, &QToolButton::clicked, this, &PlaylistGeneratorDialog::removeFromRotation);
    connect(upButton, &QToolButton::clicked, this, &PlaylistGeneratorDialog::moveRotationUp);
    connect(downButton, &QToolButton::clicked, this, &PlaylistGeneratorDialog::moveRotationDown);
    // A double click also makes the item current, and addToRotation works on the current item, so
    // both ways of adding share one slot.
    connect(librariesList, &QListWidget::itemDoubleClicked, this, &PlaylistGeneratorDialog::addToRotation);
    return grid;
}

QWidget* PlaylistGeneratorDialog::buildOptionsBox()
{
    auto* box = new QGroupBox(QStringLiteral("Options"));
    auto* grid = new QGridLayout(box);

    hoursSpin = named(new QSpinBox, "hoursSpin");
    hoursSpin->setRange(0, 24);
    hoursSpin->setSuffix(QStringLiteral(" h"));
    hoursSpin->setValue(1);
    minutesSpin = named(new QSpinBox, "minutesSpin");
    minutesSpin->setRange(0, 59);
    minutesSpin->setSuffix(QStringLiteral(" min"));
    minutesSpin->setValue(0);
    grid->addWidget(new QLabel(QStringLiteral("Total length:")), 0, 0);
    grid->addWidget(hoursSpin, 0, 1);
    grid->addWidget(minutesSpin, 0, 2);

    // This artist rule counts tracks, while the one in the separation box counts minutes. They are
    // separate values, and form() passes on both.
    artistRepeatCheck = named(new QCheckBox(QStringLiteral("Avoid repeating the same artist within")),
                              "artistRepeatCheck");
    artistRepeatCheck->setChecked(true);
    artistRepeatSpin = named(new QSpinBox, "artistRepeatSpin");
    artistRepeatSpin->setRange(1, 100);
    artistRepeatSpin->setSuffix(QStringLiteral(" tracks"));
    artistRepeatSpin->setValue(10);
    grid->addWidget(artistRepeatCheck, 1, 0, 1, 2);
    grid->addWidget(artistRepeatSpin, 1, 2);

    // Connected after the start values are set, so setting them does not trigger updateEstimate;
    // the constructor calls it once everything is built.
    connect(hoursSpin, &QSpinBox::valueChanged, this, &PlaylistGeneratorDialog::updateEstimate);
    connect(minutesSpin, &QSpinBox::valueChanged, this, &PlaylistGeneratorDialog::updateEstimate);
    return box;
}

// Shows the stored values but never writes them back here; changes leave the window only through
// form().
QWidget* PlaylistGeneratorDialog::buildSeparationBox(const GeneratorSettings& stored)
{
    auto* box = new QGroupBox(QStringLiteral("Separation and priority"));
    auto* grid = new QGridLayout(box);

    noRepeatArtistSpin = named(makeMinutesSpin(stored.noRepeatArtistMin), "noRepeatArtistSpin");
    noRepeatTitleSpin = named(makeMinutesSpin(stored.noRepeatTitleMin), "noRepeatTitleSpin");
    noRepeatAlbumSpin = named(makeMinutesSpin(stored.noRepeatAlbumMin), "noRepeatAlbumSpin");
    grid->addWidget(new QLabel(QStringLiteral("Do not repeat artist for:")), 0, 0);
    grid->addWidget(noRepeatArtistSpin, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Do not repeat title for:")), 1, 0);
    grid->addWidget(noRepeatTitleSpin, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Do not repeat album for:")), 2, 0);
    grid->addWidget(noRepeatAlbumSpin, 2, 1);

    useRatingsCheck = named(new QCheckBox(QStringLiteral("Favour higher-rated tracks")), "useRatingsCheck");
    // The figure follows from the scoring: ratingScore gives 100 for a 10 and 50 for an unrated
    // track, and scoreWeight makes 3.5 and 1 of these.
    useRatingsCheck->setToolTip(
        QStringLiteral("A track rated 10 is about 3.5x more likely to be chosen than an unrated one."));
    useRatingsCheck->setChecked(stored.useRatings);
    grid->addWidget(useRatingsCheck, 3, 0, 1, 2);

    // "any" is 0, which ratingScore takes as no minimum. From 1 upwards unrated tracks are kept
    // out too, but only while ratings are in use.
    minRatingSpin = anySpin(10, stored.minRating, "minRatingSpin");
    grid->addWidget(new QLabel(QStringLiteral("Minimum rating:")), 4, 0);
    grid->addWidget(minRatingSpin, 4, 1);
    return box;
}

// Lists are edited as plain text. Nothing is parsed or checked while typing; form() passes the
// text on as it stands.
QWidget* PlaylistGeneratorDialog::buildFiltersBox(const GeneratorSettings& stored)
{
    auto* box = new QGroupBox(QStringLiteral("Filters and constraints"));
    auto* grid = new QGridLayout(box);

    includeTagsEdit = named(new QLineEdit(stored.includeTagsText()), "includeTagsEdit");
    includeTagsEdit->setPlaceholderText(QStringLiteral("any of these, comma-separated (blank = any)"));
    grid->addWidget(new QLabel(QStringLiteral("Include tags:")), 0, 0);
    grid->addWidget(includeTagsEdit, 0, 1, 1, 3);

    excludeTagsEdit = named(new QLineEdit(stored.excludeTagsText()), "excludeTagsEdit");
    excludeTagsEdit->setPlaceholderText(QStringLiteral("skip tracks carrying any of these"));
    grid->addWidget(new QLabel(QStringLiteral("Exclude tags:")), 1, 0);
    grid->addWidget(excludeTagsEdit, 1, 1, 1, 3);

    genresEdit = named(new QLineEdit(stored.genresText()), "genresEdit");
    genresEdit->setPlaceholderText(QStringLiteral("e.g. Rock, Pop (blank = any)"));
    grid->addWidget(new QLabel(QStringLiteral("Genres:")), 2, 0);
    grid->addWidget(genresEdit, 2, 1, 1, 3);

    // "any" is 0, which passesYears takes as an open end: from 1990 to any admits 1990 and later.
    // The two boxes do not limit each other.
    minYearSpin = anySpin(3000, stored.minYear, "minYearSpin");
    maxYearSpin = anySpin(3000, stored.maxYear, "maxYearSpin");
    grid->addWidget(new QLabel(QStringLiteral("Year from:")), 3, 0);
    grid->addWidget(minYearSpin, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("to:")), 3, 2);
    grid->addWidget(maxYearSpin, 3, 3);

    cannotFollowEdit = named(new QPlainTextEdit(stored.cannotFollowText()), "cannotFollowEdit");
    cannotFollowEdit->setPlaceholderText(QStringLiteral(
        "one rule per line: TAG after TAG\n(a track tagged the first may not follow one tagged the second)"));
    // Room for two rules at least; the window's spare height goes to the lists.
    cannotFollowEdit->setMinimumHeight(44);
    cannotFollowEdit->setMaximumHeight(70);
    grid->addWidget(new QLabel(QStringLiteral("Cannot follow:")), 4, 0);
    grid->addWidget(cannotFollowEdit, 4, 1, 1, 3);
    return box;
}

// Creates the progress bar and Cancel hidden; setRunning shows them for the length of a run.
// Generate is the default button and the others give up auto-default, so Enter in a one-line field
// starts a run.
QLayout* PlaylistGeneratorDialog::buildButtonRow()
{
    progressBar = named(new QProgressBar, "progressBar");
    progressBar->setRange(0, 100);
    progressBar->setFormat(QStringLiteral("Generating\u2026 %p%"));
    cancelButton = named(new QPushButton(QStringLiteral("Cancel")), "cancelButton");
    cancelButton->setAutoDefault(false);
    progressBar->hide();
    cancelButton->hide();

    generateButton = named(new QPushButton(QStringLiteral("Generate \u2192 Playlist")), "generateButton");
    generateButton->setDefault(true);
    closeButton = named(new QPushButton(QStringLiteral("Close")), "closeButton");
    closeButton->setAutoDefault(false);

    auto* row = new QHBoxLayout;
    row->addWidget(progressBar, 1);
    row->addWidget(cancelButton);
    row->addStretch(1);
    row->addWidget(generateButton);
    row->addWidget(closeButton);

    connect(generateButton, &QPushButton::clicked, this, &PlaylistGeneratorDialog::generate);
    // Goes through reject so that the rejected signal, connected in connectJob, also cancels a
    // run.
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    // Only stops the run. The window stays open, and the job's cancelled signal unlocks the form
    // again.
    connect(cancelButton, &QPushButton::clicked, job, &PlaylistGenerationJob::cancel);
    return row;
}

void PlaylistGeneratorDialog::fillRotation()
{
    // A fresh window offers two turns of the first library.
    const QStringList names = MusicLibrary::libraryNames();
    // Entries may repeat, since each stands for one turn. Without libraries the rotation stays
    // empty.
    if (!names.isEmpty())
        rotationList->addItems({names.first(), names.first()});
}

void PlaylistGeneratorDialog::connectJob()
{
    connect(job, &PlaylistGenerationJob::progress, progressBar, &QProgressBar::setValue);
    connect(job, &PlaylistGenerationJob::generated, this, &PlaylistGeneratorDialog::onGenerated);
    connect(job, &PlaylistGenerationJob::failed, this, &PlaylistGeneratorDialog::onFailed);
    // A cancelled run delivers nothing and shows no message; only the form is unlocked.
    connect(job, &PlaylistGenerationJob::cancelled, this, [this] { setRunning(false); });
    // Escape or the window's close button end a run as "Close" does.
    connect(this, &QDialog::rejected, job, &PlaylistGenerationJob::cancel);
}

// Must be called after each change to the number of entries. Two entries with 1 h and 0 min read
// "2 slots • target 60 min".
void PlaylistGeneratorDialog::updateEstimate()
{
    const int entries = rotationList->count();
    const int minutes = hoursSpin->value() * 60 + minutesSpin->value();
    estimateLabel->setText(QStringLiteral("%1 slot%2 \u2022 target %3 min")
                               .arg(entries)
                               .arg(entries == 1 ? QString() : QStringLiteral("s"))
                               .arg(minutes));
}

void PlaylistGeneratorDialog::addToRotation()
{
    // Null when nothing is selected, in which case nothing is added. A library already in the
    // rotation may be added again for another turn.
    const QListWidgetItem* chosen = librariesList->currentItem();
    // "(" marks the placeholder entry, which names no library.
    if (chosen && !chosen->text().startsWith(QLatin1Char('(')))
        rotationList->addItem(chosen->text());
    updateEstimate();
}

void PlaylistGeneratorDialog::removeFromRotation()
{
    // takeItem hands the item over to the caller, hence the delete. Without a selection it returns
    // null, and deleting null does nothing.
    delete rotationList->takeItem(rotationList->currentRow());
    updateEstimate();
}

void PlaylistGeneratorDialog::moveRotationUp()
{
    const int row = rotationList->currentRow();
    // Covers the top row and, with -1, no selection.
    if (row < 1)
        return;
    // The item is taken out before insertItem runs. Moving C up in A, B, C leaves A, B and then
    // inserts at 1, giving A, C, B.
    rotationList->insertItem(row - 1, rotationList->takeItem(row));
    rotationList->setCurrentRow(row - 1);
}

void PlaylistGeneratorDialog::moveRotationDown()
{
    const int row = rotationList->currentRow();
    // The first test catches no selection and thereby an empty list; the second catches the last
    // row.
    if (row < 0 || row >= rotationList->count() - 1)
        return;
    // Taking the item shifts the later rows up by one, so row + 1 is right after the neighbour:
    // moving A down in A, B, C leaves B, C and gives B, A, C. The count does not change, so the
    // estimate needs no refresh.
    rotationList->insertItem(row + 1, rotationList->takeItem(row));
    rotationList->setCurrentRow(row + 1);
}

// A plain snapshot of the widgets. The job receives a request made from it and so does not read
// the widgets itself.
GeneratorForm PlaylistGeneratorDialog::form() const
{
    GeneratorForm form;
    // The list's order from top to bottom is the order of the turns, with repeats kept.
    for (int row = 0; row < rotationList->count(); ++row)
        form.rotation << rotationList->item(row)->text();
    form.hours = hoursSpin->value();
    form.minutes = minutesSpin->value();
    form.avoidArtistRepeat = artistRepeatCheck->isChecked();
    form.repeatCount = artistRepeatSpin->value();
    form.noRepeatArtistMin = noRepeatArtistSpin->value();
    form.noRepeatTitleMin = noRepeatTitleSpin->value();
    form.noRepeatAlbumMin = noRepeatAlbumSpin->value();
    form.useRatings = useRatingsCheck->isChecked();
    form.minRating = minRatingSpin->value();
    form.includeTags = includeTagsEdit->text();
    form.excludeTags = excludeTagsEdit->text();
    form.genres = genresEdit->text();
    form.minYear = minYearSpin->value();
    form.maxYear = maxYearSpin->value();
    form.cannotFollow = cannotFollowEdit->toPlainText();
    return form;
}

void PlaylistGeneratorDialog::generate()
{
    if (job->isRunning())
        return;
    // Must come before start(). A failure inside start() already calls setRunning(false) through
    // onFailed, and setting the running state afterwards would leave the form locked with no run
    // to unlock it.
    setRunning(true);
    // An empty rotation fails before start() returns.
    job->start(form().toRequest());
}

void PlaylistGeneratorDialog::setRunning(bool running)
{
    // as_const keeps the loop from detaching, and so copying, the shared Qt container.
    for (QWidget* area : std::as_const(formAreas))
        area->setEnabled(!running);
    generateButton->setEnabled(!running);
    // Reset at both ends, so a new run does not open with the percentage of the last one.
    progressBar->setValue(0);
    progressBar->setVisible(running);
    cancelButton->setVisible(running);
}

void PlaylistGeneratorDialog::onGenerated(const QList<Track>& tracks)
{
    setRunning(false);
    // Emitted before accept, so directly connected receivers have the tracks before the window
    // closes. accept does not emit rejected, so the cancel connection stays out of it.
    emit playlistGenerated(tracks);
    accept();
}

void PlaylistGeneratorDialog::onFailed(const QString& message)
{
    // Unlocks the form before the message box, which blocks until it is closed. The window then
    // stays open with its values, ready for another try.
    setRunning(false);
    QMessageBox::information(this, PlaylistGenerationJob::messageTitle(), message);
}
