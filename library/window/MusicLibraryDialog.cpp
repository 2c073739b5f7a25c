// The music library window: construction, the table and its refresh, the
// libraries, activation and the row menu. Adding and verifying tracks is in
// MusicLibraryDialogAdding.cpp.

#include "MusicLibraryDialog.h"

#include "DurationScanner.h"
#include "TrackTableModel.h"
#include "TrackTableWidget.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString defaultLibraryName = QStringLiteral("Default");

// A button of the window that Enter in a search box must never press. It
// may narrow down to its text, so the top row fits the window on styles
// whose buttons are wide by default.
QPushButton* button(const QString& text, QWidget* parent)
{
    auto* pushButton = new QPushButton(text, parent);
    pushButton->setAutoDefault(false);
    pushButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    pushButton->setMinimumWidth(pushButton->fontMetrics().horizontalAdvance(text) + 16);
    return pushButton;
}

}  // namespace

MusicLibraryDialog::MusicLibraryDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Music Library"));
    setMinimumSize(880, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    buildMenuBar();
    layout->addWidget(buildTopRow());
    buildTable();
    layout->addWidget(m_table, 1);
    layout->addLayout(buildFilterRow());
    m_countLabel = new QLabel(QStringLiteral("Tracks: 0"), this);
    m_countLabel->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(m_countLabel);

    m_scanner = new DurationScanner(this);
    connect(m_scanner, &DurationScanner::resolved, this, &MusicLibraryDialog::onDurationResolved);

    // Never so narrow that the top row is cut off where the platform's
    // fonts and buttons are wider than the window was laid out for.
    setMinimumSize(minimumSize().expandedTo(layout->minimumSize()));

    if (MusicLibrary::libraryNames().isEmpty())
        MusicLibrary::createLibrary(defaultLibraryName);
    reloadLibraryList();
}

MusicLibraryDialog::~MusicLibraryDialog() = default;

void MusicLibraryDialog::buildMenuBar()
{
    auto* bar = new QMenuBar(this);
    layout()->setMenuBar(bar);

    QMenu* library = bar->addMenu(QStringLiteral("Library"));
    library->addAction(QStringLiteral("New library..."), this, &MusicLibraryDialog::newLibrary);
    library->addAction(QStringLiteral("Delete library..."), this, &MusicLibraryDialog::deleteLibrary);
    library->addSeparator();
    library->addAction(QStringLiteral("Close"), this, &QDialog::accept);

    QMenu* add = bar->addMenu(QStringLiteral("Add"));
    add->addAction(QStringLiteral("Files..."), this, &MusicLibraryDialog::addFiles);
    add->addAction(QStringLiteral("Folder..."), this, &MusicLibraryDialog::addFolder);
    add->addAction(QStringLiteral("Online stream..."), this, &MusicLibraryDialog::addStream);

    QMenu* tools = bar->addMenu(QStringLiteral("Tools"));
    tools->addAction(QStringLiteral("Verify (remove missing files)"), this, &MusicLibraryDialog::verifyLibrary);

    bar->addMenu(QStringLiteral("Help"));
}

QWidget* MusicLibraryDialog::buildTopRow()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(4);

    layout->addWidget(new QLabel(QStringLiteral("Library:"), row));
    m_libraryBox = new QComboBox(row);
    m_libraryBox->setMinimumWidth(180);
    layout->addWidget(m_libraryBox);
    auto* create = button(QStringLiteral("New..."), row);
    auto* remove = button(QStringLiteral("Delete"), row);
    layout->addWidget(create);
    layout->addWidget(remove);
    layout->addSpacing(16);
    auto* files = button(QStringLiteral("Add files..."), row);
    auto* folder = button(QStringLiteral("Add folder..."), row);
    auto* stream = button(QStringLiteral("Add stream..."), row);
    auto* verify = button(QStringLiteral("Verify"), row);
    for (QPushButton* each : {files, folder, stream, verify})
        layout->addWidget(each);
    layout->addStretch();
    layout->addWidget(new QLabel(QStringLiteral("Search:"), row));
    m_quickSearch = new QLineEdit(row);
    m_quickSearch->setPlaceholderText(QStringLiteral("title, artist, album..."));
    m_quickSearch->setFixedWidth(200);
    layout->addWidget(m_quickSearch);

    connect(create, &QPushButton::clicked, this, &MusicLibraryDialog::newLibrary);
    connect(remove, &QPushButton::clicked, this, &MusicLibraryDialog::deleteLibrary);
    connect(files, &QPushButton::clicked, this, &MusicLibraryDialog::addFiles);
    connect(folder, &QPushButton::clicked, this, &MusicLibraryDialog::addFolder);
    connect(stream, &QPushButton::clicked, this, &MusicLibraryDialog::addStream);
    connect(verify, &QPushButton::clicked, this, &MusicLibraryDialog::verifyLibrary);
    connect(m_quickSearch, &QLineEdit::textChanged, this, &MusicLibraryDialog::refreshTable);
    connect(m_libraryBox, &QComboBox::currentTextChanged, this, &MusicLibraryDialog::openSelectedLibrary);
    return row;
}

void MusicLibraryDialog::buildTable()
{
    m_model = new TrackTableModel(this);
    m_table = new TrackTableWidget(this);
    m_table->setModel(m_model);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    // Rows stay in the order of the search result: the table is not sortable.
    m_table->setSortingEnabled(false);
    const int widths[] = {150, 180, 150, 50, 90, 120, 64, 50, 130, 90, 160};
    for (int column = 0; column < int(std::size(widths)); ++column)
        m_table->setColumnWidth(column, widths[column]);

    connect(m_table, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { onCellActivated(index.row(), index.column()); });
    connect(m_table, &QWidget::customContextMenuRequested, this, &MusicLibraryDialog::showRowMenu);
}

QLayout* MusicLibraryDialog::buildFilterRow()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    row->setContentsMargins(6, 4, 6, 0);
    const struct
    {
        const char* caption;
        int width;
    } boxes[FilterCount] = {{"Filter (all)", 130}, {"Artist", 110}, {"Title", 110},
                            {"Album", 100},        {"Year", 46},    {"Genre", 80},
                            {"Comment", 90},       {"Duration", 60}, {"File name", 110}};
    for (int i = 0; i < FilterCount; ++i)
        m_filters[i] = addFilterBox(row, QLatin1String(boxes[i].caption), boxes[i].width);
    row->addStretch();

    // The blank caption lines the button up with the captioned boxes.
    auto* resetColumn = new QVBoxLayout;
    resetColumn->setSpacing(1);
    resetColumn->addWidget(new QLabel(QStringLiteral(" "), this));
    auto* reset = button(QStringLiteral("Reset"), this);
    resetColumn->addWidget(reset);
    row->addLayout(resetColumn);
    connect(reset, &QPushButton::clicked, this, &MusicLibraryDialog::resetFilters);
    return row;
}

QLineEdit* MusicLibraryDialog::addFilterBox(QLayout* row, const QString& caption, int width)
{
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    auto* label = new QLabel(caption, this);
    label->setStyleSheet(QStringLiteral("font-size:10px; color:#555;"));
    auto* box = new QLineEdit(this);
    box->setPlaceholderText(caption);
    box->setClearButtonEnabled(true);
    box->setFixedWidth(width);
    column->addWidget(label);
    column->addWidget(box);
    static_cast<QHBoxLayout*>(row)->addLayout(column);
    connect(box, &QLineEdit::textChanged, this, &MusicLibraryDialog::refreshTable);
    return box;
}

void MusicLibraryDialog::resetFilters()
{
    for (QLineEdit* box : m_filters)
        box->clear();
    m_quickSearch->clear();
}

MusicLibrary::Query MusicLibraryDialog::currentQuery()
{
    const auto text = [](const QLineEdit* box) { return box ? box->text() : QString(); };
    MusicLibrary::Query query;
    const QString quick = text(m_quickSearch);
    query.any = quick.trimmed().isEmpty() ? text(m_filters[AllFields]) : quick;
    query.artist = text(m_filters[ArtistFilter]);
    query.title = text(m_filters[TitleFilter]);
    query.album = text(m_filters[AlbumFilter]);
    query.year = text(m_filters[YearFilter]);
    query.genre = text(m_filters[GenreFilter]);
    query.comment = text(m_filters[CommentFilter]);
    query.duration = text(m_filters[DurationFilter]);
    query.filename = text(m_filters[FileNameFilter]);
    return query;
}

void MusicLibraryDialog::refreshTable()
{
    // The constructor builds the boxes before the table exists.
    if (!m_model || !m_countLabel)
        return;
    m_model->setRows(m_library, m_library.searchIdsByQuery(currentQuery()));
    m_countLabel->setText(
        QStringLiteral("Library \"%1\"  -  Tracks: %2").arg(m_library.name).arg(m_model->rowCount()));
    queueMissingDurations();
}

void MusicLibraryDialog::queueMissingDurations()
{
    QStringList paths;
    for (const QString& path : m_library.filesWithoutLength()) {
        if (!m_waitingForLength.contains(path)) {
            m_waitingForLength.insert(path);
            paths << path;
        }
    }
    if (!paths.isEmpty())
        m_scanner->enqueue(paths);
}

void MusicLibraryDialog::onDurationResolved(const QString& path, qlonglong ms)
{
    m_waitingForLength.remove(path);
    if (ms <= 0)
        return;
    // Stored against the library open now, which may not be the one that
    // queued the path: only a track of this library with that path changes.
    m_library.setDuration(path, ms);
    m_model->setDuration(path, ms);
}

void MusicLibraryDialog::onCellActivated(int row, int /*column*/)
{
    if (const std::optional<Track> track = m_model->trackAt(row))
        emit sendToPlaylist(*track);
}

void MusicLibraryDialog::showRowMenu(const QPoint& pos)
{
    const int row = m_table->currentIndex().row();
    const std::optional<Track> track = m_model->trackAt(row);
    if (!track)
        return;
    const Track chosen = *track;

    QMenu menu(this);
    QAction* add = menu.addAction(QStringLiteral("Add to playlist"));
    QAction* edit = chosen.isStream ? menu.addAction(QStringLiteral("Edit stream\u2026")) : nullptr;
    QAction* picked = menu.exec(m_table->viewport()->mapToGlobal(pos));
    if (picked && picked == add)
        emit sendToPlaylist(chosen);
    else if (picked && picked == edit)
        streamDialog(chosen);
}

void MusicLibraryDialog::reloadLibraryList()
{
    const QString remembered = m_library.name;
    m_reloading = true;
    m_libraryBox->clear();
    m_libraryBox->addItems(MusicLibrary::libraryNames());
    const int match = m_libraryBox->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
    m_libraryBox->setCurrentIndex(match >= 0 ? match : 0);
    m_reloading = false;

    const QString selected = m_libraryBox->currentText();
    if (!selected.isEmpty())
        openLibraryNamed(selected);
}

void MusicLibraryDialog::reloadWhenLibrariesChanged()
{
    // Not while an operation runs its own event loop on the open library.
    if (m_busy)
        return;
    QStringList listed;
    for (int i = 0; i < m_libraryBox->count(); ++i)
        listed << m_libraryBox->itemText(i);
    if (MusicLibrary::libraryNames() == listed)
        return;
    if (MusicLibrary::libraryNames().isEmpty())
        MusicLibrary::createLibrary(defaultLibraryName);
    reloadLibraryList();
    emit librariesChanged();
}

void MusicLibraryDialog::openLibraryNamed(const QString& name)
{
    m_library.open(name);
    refreshTable();
}

void MusicLibraryDialog::openSelectedLibrary()
{
    if (m_reloading)
        return;
    const QString selected = m_libraryBox->currentText();
    if (!selected.isEmpty())
        openLibraryNamed(selected);
}

void MusicLibraryDialog::newLibrary()
{
    bool accepted = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("New library"), QStringLiteral("Library name:"),
                                               QLineEdit::Normal, QString(), &accepted);
    if (!accepted || name.trimmed().isEmpty())
        return;
    if (!MusicLibrary::createLibrary(name)) {
        QMessageBox::warning(this, QStringLiteral("New library"),
                             QStringLiteral("Could not create library (name may already exist)."), QMessageBox::Ok);
        return;
    }
    m_library.open(name);
    reloadLibraryList();
    emit librariesChanged();
}

void MusicLibraryDialog::deleteLibrary()
{
    const QString name = m_libraryBox->currentText();
    if (name.isEmpty())
        return;
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Delete library"),
        QStringLiteral("Delete library \"%1\"? The audio files are not affected.").arg(name),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    MusicLibrary::deleteLibrary(name);
    if (MusicLibrary::libraryNames().isEmpty())
        MusicLibrary::createLibrary(defaultLibraryName);
    reloadLibraryList();
    emit librariesChanged();
}

void MusicLibraryDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void MusicLibraryDialog::showEvent(QShowEvent* event)
{
    reloadWhenLibrariesChanged();
    QDialog::showEvent(event);
}

void MusicLibraryDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        reloadWhenLibrariesChanged();
    QDialog::changeEvent(event);
}

void MusicLibraryDialog::setStatus(const QString& text)
{
    m_countLabel->setText(text);
}
