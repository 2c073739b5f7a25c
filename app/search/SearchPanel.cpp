/*
 * Keeps one current source in m_library, either an opened library or a folder's tracks in memory,
 * and fills the results table from it. Changes of source go through applySource or
 * startFolderScan, while changes of field or text go straight to runSearch, which replaces the
 * whole table. During a folder scan, batches are added both to the source and, once filtered, to
 * the table. m_sourceApplied tells whether m_library may be searched at all; while it is false the
 * table stays empty.
 */
#include "SearchPanel.h"

#include "FolderTrackScan.h"
#include "SearchResultsModel.h"
#include "SourceComboBox.h"
#include "TrackTableWidget.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

struct ColumnSetup
{
    int width;
    bool shown;
};

// Indexed by the model's column numbers, so the order here must follow them. An entry left out
// would be zero-filled: width 0 and hidden.
constexpr ColumnSetup columnSetup[SearchResultsModel::ColumnCount] = {
    {120, true}, {150, true}, {110, false}, {46, false}, {80, false}, {100, false}, {54, true}, {130, false},
};

}  // namespace

SearchPanel::SearchPanel(QWidget* parent) : QGroupBox(QStringLiteral("Search"), parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 6);
    layout->setSpacing(4);

    auto* sourceRow = new QHBoxLayout;
    sourceRow->addWidget(new QLabel(QStringLiteral("Source:")));
    m_sourceBox = new SourceComboBox;
    // A library's name may be long: the box shows what fits, never widens the window.
    m_sourceBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_sourceBox->setMinimumContentsLength(4);
    sourceRow->addWidget(m_sourceBox, 1);
    layout->addLayout(sourceRow);

    auto* fieldRow = new QHBoxLayout;
    fieldRow->addWidget(new QLabel(QStringLiteral("Search in:")));
    m_fieldBox = new QComboBox;
    // Filled before its signal is connected below: the first item added changes the current index,
    // and a search at that moment would find no results model yet.
    buildFieldBox();
    fieldRow->addWidget(m_fieldBox, 1);
    layout->addLayout(fieldRow);

    m_findBox = new QLineEdit;
    m_findBox->setPlaceholderText(QStringLiteral("Find\u2026"));
    m_findBox->setClearButtonEnabled(true);
    layout->addWidget(m_findBox);

    buildResultsView();
    layout->addWidget(m_results, 1);

    m_hint = new QLabel;
    m_hint->setStyleSheet(QStringLiteral("color:#777; font-size:10px;"));
    layout->addWidget(m_hint);

    // The operator's pick (also of the entry already shown) applies the
    // source and may ask for a folder; programmatic changes never ask.
    connect(m_sourceBox, &QComboBox::activated, this, [this] { applySource(true); });
    // Libraries made or deleted in the library manager show up here.
    connect(m_sourceBox, &SourceComboBox::popupAboutToShow, this, &SearchPanel::refreshSources);
    connect(m_fieldBox, &QComboBox::currentIndexChanged, this, &SearchPanel::runSearch);
    connect(m_findBox, &QLineEdit::textChanged, this, &SearchPanel::runSearch);
    connect(m_results, &QAbstractItemView::activated, this, &SearchPanel::onActivated);

    // Comes last because it ends in runSearch, which reads both boxes and writes to the model and
    // the hint label.
    setSearchSource();
}

void SearchPanel::buildFieldBox()
{
    const QList<std::pair<const char*, const char*>> fields = {
        {"All fields", "all"}, {"Artist", "artist"},   {"Title", "title"},       {"Album", "album"},
        {"Year", "year"},      {"Genre", "genre"},     {"Comment", "comment"},   {"Filename", "filename"},
        {"Duration", "duration"},
    };
    // The key goes in as item data, and queryFor compares that, so the visible text can change
    // without touching the search.
    for (const auto& [text, key] : fields)
        m_fieldBox->addItem(QString::fromLatin1(text), QString::fromLatin1(key));
}

void SearchPanel::buildResultsView()
{
    m_model = new SearchResultsModel(this);
    // Whole rows, extended selection, read-only, dragged as the rows' URLs.
    m_results = new TrackTableWidget;
    m_results->setModel(m_model);
    QHeaderView* header = m_results->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionsMovable(true);
    header->setStretchLastSection(false);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    // Rows have one line each: a fixed height keeps 100,000 hits cheap.
    m_results->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_results->verticalHeader()->setDefaultSectionSize(m_results->fontMetrics().height() + 6);
    for (int column = 0; column < SearchResultsModel::ColumnCount; ++column) {
        // Hidden columns get their width too, so the third one opens at 110 when the operator
        // shows it.
        m_results->setColumnWidth(column, columnSetup[column].width);
        m_results->setColumnHidden(column, !columnSetup[column].shown);
    }
    m_results->setToolTip(QStringLiteral("Double-click to add to the playlist, or drag onto the playlist. "
                                         "Right-click the header to choose columns."));
}

QHeaderView* SearchPanel::resultsHeader() const
{
    return m_results->horizontalHeader();
}

// Rebuilds the entries with signals blocked, so the half-filled box reports no changes, then
// applies the result once. The old selection is found again by its full text. If it is gone, the
// first entry takes over, which is "Folder..." when there are no libraries.
void SearchPanel::setSearchSource()
{
    const QString remembered = m_sourceBox->currentText();
    {
        const QSignalBlocker blocker(m_sourceBox);
        m_sourceBox->clear();
        for (const QString& name : MusicLibrary::libraryNames()) {
            m_sourceBox->addItem(QStringLiteral("Library: ") + name, name);
            m_sourceBox->setItemData(m_sourceBox->count() - 1, name, Qt::ToolTipRole);
        }
        m_sourceBox->addItem(QStringLiteral("Folder..."), QString::fromLatin1(folderEntryData));
        const int match = m_sourceBox->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
        m_sourceBox->setCurrentIndex(match >= 0 ? match : 0);
    }
    applySource(false);
}

void SearchPanel::refreshSources()
{
    QStringList listed;
    for (int i = 0; i < m_sourceBox->count(); ++i) {
        const QString data = m_sourceBox->itemData(i).toString();
        if (data != QLatin1String(folderEntryData))
            listed << data;
    }
    // The order counts as well as the names. Refilling only on a difference spares reopening the
    // library and searching again each time the list drops down.
    if (MusicLibrary::libraryNames() != listed)
        setSearchSource();
}

void SearchPanel::applySource(bool askForFolder)
{
    const QString data = m_sourceBox->currentData().toString();
    if (data == QLatin1String(folderEntryData)) {
        if (askForFolder) {
            chooseFolder();
            // chooseFolder starts the search itself, both for a chosen folder and after a
            // cancelled dialog.
            return;
        }
        // Keeps the folder read last (or still being read); nothing is
        // listed before one is chosen.
        if (!m_library.folderMode)
            m_sourceApplied = false;
    } else if (!data.isEmpty()) {
        // The scan must end before the library opens, or a late batch would add the folder's
        // tracks to the library's hits.
        stopFolderScan();
        // If the library does not open, the search below empties the table instead of leaving the
        // previous source's hits.
        m_sourceApplied = m_library.open(data);
    }
    runSearch();
}

void SearchPanel::chooseFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(window(), QStringLiteral("Search in folder"), QString(),
                                                             QFileDialog::ShowDirsOnly);
    // A cancelled dialog falls back to the first entry. When that is "Folder..." itself, passing
    // false keeps the dialog from opening again, and a folder read earlier stays the source.
    if (folder.isEmpty()) {
        const QSignalBlocker blocker(m_sourceBox);
        m_sourceBox->setCurrentIndex(0);
        applySource(false);
        return;
    }
    startFolderScan(folder);
}

// The folder becomes the source at once, empty; its tracks join it batch by
// batch as the worker reads their tags.
void SearchPanel::startFolderScan(const QString& folder)
{
    stopFolderScan();
    m_library.folderMode = true;
    m_library.name = folder;
    m_library.tracks.clear();
    m_sourceApplied = true;
    // Empties the table of the old source's hits before the first batch, since addFolderBatch only
    // appends.
    runSearch();

    m_folderScan = new FolderTrackScan(folder, m_folderTagReader, this);
    connect(m_folderScan, &FolderTrackScan::batchRead, this, &SearchPanel::addFolderBatch);
    connect(m_folderScan, &FolderTrackScan::finished, this, &SearchPanel::onFolderScanFinished);
    m_folderScan->start();
}

// Also called while the scan is handing over a batch (a receiver of the
// table's signals may apply another source), so the scan goes later.
void SearchPanel::stopFolderScan()
{
    if (!m_folderScan)
        return;
    m_folderScan->cancel();
    m_folderScan->deleteLater();
    // Cleared at once, though the object lives until the event loop deletes it, so isReadingFolder
    // turns false and a second call does nothing.
    m_folderScan = nullptr;
}

bool SearchPanel::isReadingFolder() const
{
    return m_folderScan && m_folderScan->isRunning();
}

void SearchPanel::addFolderBatch(const QList<Track>& tracks)
{
    // The source keeps the unfiltered batch, so a later change of text or field can find tracks
    // that do not match now.
    m_library.tracks += tracks;
    // The batch alone is searched, the way runSearch searches the folder.
    MusicLibrary batch;
    batch.folderMode = true;
    batch.tracks = tracks;
    // Searching the batch alone keeps the work in step with its size: with 5000 tracks read, a
    // batch of 50 costs a search of 50, and the rows already listed stay as they are.
    m_model->appendTracks(hitsIn(batch));
    showHitCount();
}

void SearchPanel::onFolderScanFinished(int tracks)
{
    // The scan's copies of the tracks go; the source keeps its own.
    stopFolderScan();
    emit logMessage(QStringLiteral("Search source: folder (%1 files)").arg(tracks));
}

// Fills one member of the query and leaves the rest at their defaults. "all" has no branch of its
// own: it reaches the last one, as does an unknown key.
MusicLibrary::Query SearchPanel::queryFor(const QString& field, const QString& text)
{
    MusicLibrary::Query query;
    if (field == QLatin1String("artist"))
        query.artist = text;
    else if (field == QLatin1String("title"))
        query.title = text;
    else if (field == QLatin1String("album"))
        query.album = text;
    else if (field == QLatin1String("year"))
        query.year = text;
    else if (field == QLatin1String("genre"))
        query.genre = text;
    else if (field == QLatin1String("comment"))
        query.comment = text;
    else if (field == QLatin1String("filename"))
        query.filename = text;
    else if (field == QLatin1String("duration"))
        query.duration = text;
    else
        query.any = text;
    return query;
}

void SearchPanel::runSearch()
{
    // Replaces all rows, in contrast to the appending done for a batch.
    m_model->setTracks(m_sourceApplied ? hitsIn(m_library) : QList<Track>());
    showHitCount();
}

QList<Track> SearchPanel::hitsIn(const MusicLibrary& source) const
{
    const QString field = m_fieldBox->currentData().toString();
    const QString text = m_findBox->text();
    // Field and text are read from the boxes on each call, so a batch arriving after a keystroke
    // is filtered by the new text. With no text the chosen field plays no part.
    return text.isEmpty() ? source.search(QString()) : source.searchByQuery(queryFor(field, text));
}

void SearchPanel::showHitCount()
{
    // Counted from the model rather than from a search result, so the number is right after a
    // replacement and after an appended batch alike.
    const int hits = m_model->rowCount();
    m_hint->setText(QStringLiteral("%1 track%2").arg(hits).arg(hits == 1 ? "" : "s"));
}

QString SearchPanel::libraryName() const
{
    // In folder mode m_library.name holds the folder's path, which must not pass for a library's
    // name.
    if (!m_sourceApplied || m_library.folderMode)
        return {};
    return m_library.name;
}

void SearchPanel::onActivated(const QModelIndex& index)
{
    // The click may land in another column, but the path is read from the Artist cell's user data,
    // so the index is rebuilt for that column of the same row.
    const QModelIndex first = m_model->index(index.row(), SearchResultsModel::Artist);
    const QString path = first.data(Qt::UserRole).toString();
    if (path.isEmpty())
        return;
    emit pathActivated(path, first.data(Qt::DisplayRole).toString());
}
