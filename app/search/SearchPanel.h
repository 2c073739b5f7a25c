#pragma once

#include "FolderTrackScan.h"
#include "MusicLibrary.h"
#include "SourceComboBox.h"
#include "TrackTableWidget.h"

#include <QGroupBox>

class QComboBox;
class QHeaderView;
class QLabel;
class QLineEdit;
class SearchResultsModel;

// The "Search" box of the main window's left panel: finds tracks in one of
// the libraries of the database, or in a folder read into memory, on every
// keystroke, over all fields or one chosen field, and lists the hits. A hit
// is added to the playlist by double-click or Enter (pathActivated) or
// dragged onto it as a URL.
//
// The folder chooser opens only when the operator picks "Folder..." in the
// source box; refilling the list of sources never opens it, so building the
// window with no library in the database asks nothing.
//
// A folder is read on a worker thread (FolderTrackScan): the table grows by
// batches while the tags are read, each batch filtered by the search as it
// stands. Applying another source or choosing another folder cancels the
// scan, and nothing of a cancelled scan reaches the table.
class SearchPanel : public QGroupBox
{
    Q_OBJECT

public:
    static constexpr const char* folderEntryData = "@folder";

    explicit SearchPanel(QWidget* parent = nullptr);

    TrackTableWidget* resultsView() const { return m_results; }
    QHeaderView* resultsHeader() const;
    SearchResultsModel* resultsModel() const { return m_model; }
    QComboBox* sourceBox() const { return m_sourceBox; }
    QComboBox* fieldBox() const { return m_fieldBox; }
    QLineEdit* findBox() const { return m_findBox; }
    QLabel* hintLabel() const { return m_hint; }

    // Refills the source box from the libraries of the database (keeping the
    // selected entry when it is still there) and applies the selection.
    void setSearchSource();

    // setSearchSource() when the libraries of the database are no longer
    // the ones listed (another program made or deleted one); runs each time
    // the source list is opened.
    void refreshSources();

    // Applies the selected source; for the folder entry, asks for a folder
    // only when askForFolder is set.
    void applySource(bool askForFolder);

    // Fills the table from the current source, field and text.
    void runSearch();

    // The name of the library searched; empty while the source is a folder
    // or nothing has been applied yet.
    QString libraryName() const;

    // Whether a folder is still being read into the source.
    bool isReadingFolder() const;

    // How the folders chosen from now on read each file's tags on the
    // scan's worker (MusicLibrary::readTags unless set): a test holds the
    // reading with it to choose another source while a folder is read.
    void setFolderTagReader(FolderTrackScan::TagReader readTags) { m_folderTagReader = std::move(readTags); }

    // The query for a field key ("all", "artist", ..., "duration") and text.
    static MusicLibrary::Query queryFor(const QString& field, const QString& text);

signals:
    // A hit was activated: its path and the text of its first cell.
    void pathActivated(const QString& path, const QString& firstCellText);
    void logMessage(const QString& text);

private:
    void buildFieldBox();
    void buildResultsView();
    void onActivated(const QModelIndex& index);
    void chooseFolder();
    void startFolderScan(const QString& folder);
    void stopFolderScan();
    void addFolderBatch(const QList<Track>& tracks);
    void onFolderScanFinished(int tracks);
    // The hits of the current field and text among the tracks of `source`.
    QList<Track> hitsIn(const MusicLibrary& source) const;
    void showHitCount();

    MusicLibrary m_library;
    FolderTrackScan* m_folderScan = nullptr;  // a child while a folder is read
    FolderTrackScan::TagReader m_folderTagReader = &MusicLibrary::readTags;
    bool m_sourceApplied = false;
    SourceComboBox* m_sourceBox = nullptr;
    QComboBox* m_fieldBox = nullptr;
    QLineEdit* m_findBox = nullptr;
    TrackTableWidget* m_results = nullptr;
    SearchResultsModel* m_model = nullptr;
    QLabel* m_hint = nullptr;
};
