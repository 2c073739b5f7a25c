#pragma once

#include "MusicLibrary.h"
#include "Track.h"

#include <QDialog>
#include <QSet>

#include <array>
#include <optional>

class DurationScanner;
struct MissingFiles;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressDialog;
class TrackTableModel;
class TrackTableWidget;

// The music library window: browse one named library at a time, narrow it
// with a quick search box and nine per-field filters, create and delete
// libraries, add files, folders and streams, remove tracks whose files are
// gone, and hand tracks to a playlist. The playout program keeps one
// instance as a separate window; the library manager shows it alone.
//
// It stands on its own: everything it does to the outside goes out through
// sendToPlaylist and librariesChanged. The table shows the result of the last
// refresh; every text change of a box, change of library and store operation
// refreshes it from a new search.
class MusicLibraryDialog : public QDialog
{
    Q_OBJECT

public:
    // The filter boxes below the table, in their order.
    enum Filter { AllFields, ArtistFilter, TitleFilter, AlbumFilter, YearFilter, GenreFilter, CommentFilter,
                  DurationFilter, FileNameFilter, FilterCount };

    explicit MusicLibraryDialog(QWidget* parent = nullptr);
    ~MusicLibraryDialog() override;

    // Adds the audio files of a folder tree in batches, as "Add folder..."
    // does once the folder is chosen.
    void addFolderTree(const QString& folder);

    // Adds the files, as "Add files..." does once they are chosen.
    void addFilePaths(const QStringList& paths);

    const MusicLibrary& openLibrary() const { return m_library; }
    TrackTableWidget* table() const { return m_table; }
    TrackTableModel* model() const { return m_model; }
    QComboBox* libraryBox() const { return m_libraryBox; }
    QLineEdit* quickSearchBox() const { return m_quickSearch; }
    QLineEdit* filterBox(Filter filter) const { return m_filters.at(filter); }
    QLabel* countLabel() const { return m_countLabel; }

protected:
    // Escape does not close the window: in the library manager it is the
    // program's only window, and operators press Escape to leave a box.
    void keyPressEvent(QKeyEvent* event) override;
    // Showing or activating the window picks up libraries that another
    // program (the library manager, or the playout program) made or deleted.
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

signals:
    void sendToPlaylist(const Track& track);
    void librariesChanged();

private slots:
    void refreshTable();
    MusicLibrary::Query currentQuery();
    void onCellActivated(int row, int column);
    void openSelectedLibrary();
    void newLibrary();
    void deleteLibrary();

    void addFiles();
    void addFolder();
    void addStream();
    void editStream(const Track& existing);
    void streamDialog(const Track& existing);
    void verifyLibrary();

private:
    void buildMenuBar();
    QWidget* buildTopRow();
    void buildTable();
    QLayout* buildFilterRow();
    QLineEdit* addFilterBox(QLayout* row, const QString& caption, int width);
    void resetFilters();

    void reloadLibraryList();
    void reloadWhenLibrariesChanged();
    void openLibraryNamed(const QString& name);
    void queueMissingDurations();
    void onDurationResolved(const QString& path, qlonglong ms);
    void showRowMenu(const QPoint& pos);
    void setStatus(const QString& text);

    std::optional<QStringList> scanWithProgress(const QString& folder);
    int addInBatchesWithProgress(const QStringList& paths);
    bool confirmRemoval(const MissingFiles& missing);

    // Members in the order the window is described by: the library shown,
    // the table, the boxes, the count label, the scanner and the flag that
    // silences the library box while it is refilled.
    MusicLibrary m_library;
    TrackTableWidget* m_table = nullptr;
    TrackTableModel* m_model = nullptr;
    QComboBox* m_libraryBox = nullptr;
    QLineEdit* m_quickSearch = nullptr;
    std::array<QLineEdit*, FilterCount> m_filters{};
    QLabel* m_countLabel = nullptr;
    DurationScanner* m_scanner = nullptr;
    bool m_reloading = false;

    // Paths handed to the scanner and not answered yet: each is queued once
    // however often the table is refreshed meanwhile.
    QSet<QString> m_waitingForLength;
    // Set while an adding or checking operation runs its own event loop.
    bool m_busy = false;
};
