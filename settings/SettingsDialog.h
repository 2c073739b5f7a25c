#pragma once

#include <QDialog>
#include <QHash>
#include <QStringList>

class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class ApiPage;
class BroadcastPage;
class DtmfPage;
class FadingPage;
class GeneralPage;
class HotKeysPage;
class InputPage;
class NowPlayingPage;
class PlaybackPage;
class SecurityPage;
class SilencePage;

// The modal window in which the operator edits most of the configuration:
// a tree of page names on the left, the chosen page on the right, "OK" and
// "Cancel" below. Every opening reads the current settings; "OK" writes
// every page back (the groups of a component through that component's own
// save) and then emits settingsChanged once; "Cancel" writes nothing.
//
// The rule a reader must know: saving never stops half-way. When one
// owner's save fails (the credential store, the settings file, a password
// change refused by the access lock), the others still apply, the failures
// are shown together afterwards and logged, and settingsChanged still
// comes. The Hot keys page is the exception to OK/Cancel: it stores each
// change at once.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsDialog(QWidget* parent = nullptr);
    ~SettingsDialog() override;

    // Shows the top-level page of that name (letter case ignored); an empty
    // or unknown name, or a child page's name, changes nothing.
    void selectPage(const QString& name);

signals:
    void settingsChanged();

private:
    void buildPages();
    QWidget* buildPage(const QString& name);
    QWidget* placeholderPage(const QString& title);
    void addPage(QTreeWidgetItem* item, QWidget* page);
    void onCurrentItemChanged(QTreeWidgetItem* current);
    void loadSettings();
    void saveSettings();
    QStringList flushSettingsFile() const;
    void reportProblems(const QStringList& problems);

    QTreeWidget* m_tree = nullptr;
    QStackedWidget* m_stack = nullptr;
    QHash<QTreeWidgetItem*, int> m_pageIndex;

    GeneralPage* m_general = nullptr;
    PlaybackPage* m_playback = nullptr;
    FadingPage* m_fading = nullptr;
    InputPage* m_input = nullptr;
    BroadcastPage* m_broadcast = nullptr;
    NowPlayingPage* m_nowPlaying = nullptr;
    SilencePage* m_silence = nullptr;
    DtmfPage* m_dtmf = nullptr;
    HotKeysPage* m_hotKeys = nullptr;
    ApiPage* m_api = nullptr;
    SecurityPage* m_security = nullptr;
};
