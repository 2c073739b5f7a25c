/*
 * Builds the settings window and runs its load and save sequences. The constructor creates the
 * tree, the stack and the buttons, then buildPages walks the page table and turns each name into a
 * tree item and a page widget. On the way it sets the typed page pointers through which
 * loadSettings and saveSettings work, so it has to run before them. A change of the current tree
 * item becomes a stack index through m_pageIndex. Saving gathers the problem texts in one list,
 * which is shown at the very end.
 */
#include "SettingsDialog.h"

#include "SettingsLog.h"
#include "pages/ApiPage.h"
#include "pages/BroadcastPage.h"
#include "pages/DtmfPage.h"
#include "pages/FadingPage.h"
#include "pages/GeneralPage.h"
#include "pages/HotKeysPage.h"
#include "pages/InputPage.h"
#include "pages/NowPlayingPage.h"
#include "pages/PlaybackPage.h"
#include "pages/SecurityPage.h"
#include "pages/SilencePage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

struct PageEntry
{
    QString name;
    QStringList children;
};

// The pages in the order of the tree; the name is also the key selectPage
// finds a page by.
const QList<PageEntry>& pageTable()
{
    // A top-level name here must match a comparison in buildPage, otherwise the page becomes a
    // placeholder and its typed pointer stays null, which loadSettings and saveSettings do not
    // check for.
    static const QList<PageEntry> pages{
        {QStringLiteral("General"), {}},
        {QStringLiteral("Playback"), {QStringLiteral("Fading")}},
        {QStringLiteral("Input"), {}},
        {QStringLiteral("Broadcast"), {}},
        {QStringLiteral("Now playing"), {}},
        {QStringLiteral("Silence detector"), {}},
        {QStringLiteral("DTMF"), {}},
        {QStringLiteral("Hot keys"), {}},
        {QStringLiteral("API"), {}},
        {QStringLiteral("Security"), {}},
    };
    return pages;
}

constexpr int treeWidth = 170;

}  // namespace

SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Settings"));
    auto* layout = new QVBoxLayout(this);

    auto* upper = new QHBoxLayout;
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("pageTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setFixedWidth(treeWidth);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("pageStack"));
    upper->addWidget(m_tree);
    upper->addWidget(m_stack, 1);
    layout->addLayout(upper, 1);

    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, [this] {
        // Saving comes first, so the box with the problems opens over the dialog; the dialog is
        // then accepted even if something failed.
        saveSettings();
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    buildPages();
    // Connected once the pages are in the stack, so the selection made next already finds its
    // page.
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { onCurrentItemChanged(current); });
    m_tree->setCurrentItem(m_tree->topLevelItem(0));
    m_stack->setCurrentIndex(0);
    loadSettings();
}

SettingsDialog::~SettingsDialog() = default;

// A parent's page is added before those of its children, so the stack follows the tree from top to
// bottom: General is 0, Playback 1, Fading 2, Input 3.
void SettingsDialog::buildPages()
{
    for (const PageEntry& entry : pageTable()) {
        auto* item = new QTreeWidgetItem(m_tree, {entry.name});
        addPage(item, buildPage(entry.name));
        for (const QString& child : entry.children) {
            auto* childItem = new QTreeWidgetItem(item, {child});
            // Child names are matched here and not in buildPage; one without a match gets a
            // placeholder titled with both names.
            QWidget* page = nullptr;
            if (child == QLatin1String("Fading"))
                page = m_fading = new FadingPage(m_stack);
            else
                page = placeholderPage(entry.name + QStringLiteral(" / ") + child);
            addPage(childItem, page);
        }
    }
    m_tree->expandAll();
}

// Each page is a child of the stack, so Qt deletes it with the dialog; the members only point to
// it.
QWidget* SettingsDialog::buildPage(const QString& name)
{
    if (name == QLatin1String("General"))
        return m_general = new GeneralPage(m_stack);
    if (name == QLatin1String("Playback"))
        return m_playback = new PlaybackPage(m_stack);
    if (name == QLatin1String("Input"))
        return m_input = new InputPage(m_stack);
    if (name == QLatin1String("Broadcast"))
        return m_broadcast = new BroadcastPage(m_stack);
    if (name == QLatin1String("Now playing"))
        return m_nowPlaying = new NowPlayingPage(m_stack);
    if (name == QLatin1String("Silence detector"))
        return m_silence = new SilencePage(m_stack);
    if (name == QLatin1String("DTMF"))
        return m_dtmf = new DtmfPage(m_stack);
    if (name == QLatin1String("Hot keys"))
        return m_hotKeys = new HotKeysPage(m_stack);
    if (name == QLatin1String("API"))
        return m_api = new ApiPage(m_stack);
    if (name == QLatin1String("Security"))
        return m_security = new SecurityPage(m_stack);
    return placeholderPage(name);
}

QWidget* SettingsDialog::placeholderPage(const QString& title)
{
    auto* page = new QWidget(m_stack);
    auto* layout = new QVBoxLayout(page);
    // The heading is rich text, so "<" or "&" in a title has to be escaped to show as written.
    layout->addWidget(new QLabel(QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped()), page));
    layout->addWidget(new QLabel(QStringLiteral("Settings for this section (coming soon)."), page));
    layout->addStretch();
    return page;
}

void SettingsDialog::addPage(QTreeWidgetItem* item, QWidget* page)
{
    // addWidget returns the page's position in the stack. The stored number holds only while no
    // page is removed or inserted before it.
    m_pageIndex.insert(item, m_stack->addWidget(page));
}

void SettingsDialog::onCurrentItemChanged(QTreeWidgetItem* current)
{
    // A null item, which Qt passes when nothing is current, is not in the hash and leaves the
    // shown page alone.
    const auto page = m_pageIndex.constFind(current);
    if (page != m_pageIndex.constEnd())
        m_stack->setCurrentIndex(*page);
}

void SettingsDialog::selectPage(const QString& name)
{
    if (name.isEmpty())
        return;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_tree->topLevelItem(i);
        if (item->text(0).compare(name, Qt::CaseInsensitive) == 0) {
            // Moving the tree's selection is enough: the currentItemChanged connection switches
            // the stack.
            m_tree->setCurrentItem(item);
            return;
        }
    }
}

void SettingsDialog::loadSettings()
{
    // ApiPage and BroadcastPage are absent here because their constructors, run by buildPages,
    // already fill them.
    m_general->load();
    m_silence->load();
    m_playback->load();
    m_input->load();
    m_fading->load();
}

void SettingsDialog::saveSettings()
{
    QStringList problems;
    m_general->saveBasics();
    m_nowPlaying->save(problems);
    m_api->save(problems);
    m_dtmf->save();
    m_general->saveLocations(problems);
    m_playback->save();
    m_input->save();
    m_fading->save();
    // This result is kept apart from the list, because it decides below whether a second flush is
    // worth making.
    const QStringList flushProblems = flushSettingsFile();
    problems << flushProblems;

    m_security->save(problems);
    m_broadcast->save(problems);
    m_silence->save(problems);
    // What the last steps wrote reaches the file too; a file that already
    // failed is reported once.
    if (flushProblems.isEmpty())
        problems << flushSettingsFile();

    // Emitted before the message box, which blocks until it is closed, so directly connected
    // receivers need not wait for the operator.
    emit settingsChanged();
    reportProblems(problems);
}

QStringList SettingsDialog::flushSettingsFile() const
{
    // QSettings objects on the same file share their values within the process, so this one also
    // writes out what the pages set through their own objects. sync makes the attempt, hence
    // status is read after it.
    QSettings settings;
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return {};
    return {QStringLiteral("The settings file %1 could not be written; the settings kept in it were not saved.")
                .arg(settings.fileName())};
}

void SettingsDialog::reportProblems(const QStringList& problems)
{
    if (problems.isEmpty())
        return;
    // The text goes in as an argument, not as the format, so a percent sign in a file name is
    // logged as it stands.
    for (const QString& problem : problems)
        qCWarning(lcSettings, "%s", qPrintable(problem));
    QMessageBox::warning(this, QStringLiteral("Settings"),
                         QStringLiteral("Not everything could be saved; the rest was applied.\n\n")
                             + problems.join(QStringLiteral("\n\n")));
}
