// The desk's hot keys: every action of the hot-key table becomes one
// application-wide shortcut bound to what it stands for. The keys are read
// from the settings when the window is built and again after every settings
// save, so a key changed on the hot-key page works at once.

#include "MainWindow.h"

#include "AudioEngine.h"
#include "HotkeyActions.h"
#include "PlaylistModel.h"
#include "search/SearchPanel.h"

#include <QLineEdit>
#include <QShortcut>
#include <QSlider>
#include <QTabWidget>

#include <algorithm>

namespace {

constexpr qint64 seekStepMs = 10000;
constexpr int volumeStep = 5;

}  // namespace

void MainWindow::rebuildHotkeys()
{
    // Never deleted at once: a rebuild may run inside a shortcut's own
    // activated signal (a settings save reached from a hot key). Switched
    // off now, so an old key does nothing while it waits to go.
    for (QShortcut* shortcut : std::as_const(hotkeyShortcuts)) {
        shortcut->setEnabled(false);
        shortcut->deleteLater();
    }
    hotkeyShortcuts.clear();

    registerHotkey(QStringLiteral("play"), [this] { engine->play(); });
    registerHotkey(QStringLiteral("pause"), [this] { engine->togglePause(); });
    registerHotkey(QStringLiteral("stop"), [this] { engine->stop(); });
    registerHotkey(QStringLiteral("next"), [this] { engine->next(); });
    registerHotkey(QStringLiteral("previous"), [this] { engine->previous(); });
    registerHotkey(QStringLiteral("fadeout"), [this] { executeCommand(QStringLiteral("fadeout 2000")); });
    registerHotkey(QStringLiteral("shuffle"), [this] { hotkeyShuffle(); });
    registerHotkey(QStringLiteral("seekback"), [this] { hotkeySeek(-seekStepMs); });
    registerHotkey(QStringLiteral("seekforward"), [this] { hotkeySeek(seekStepMs); });
    registerHotkey(QStringLiteral("volup"), [this] { hotkeyVolume(volumeStep); });
    registerHotkey(QStringLiteral("voldown"), [this] { hotkeyVolume(-volumeStep); });
    registerHotkey(QStringLiteral("mic"), [this] { toggleMic(); });
    registerHotkey(QStringLiteral("linein"), [this] { toggleLineIn(); });
    registerHotkey(QStringLiteral("broadcast"), [this] { toggleBroadcast(); });
    registerHotkey(QStringLiteral("record"), [this] { toggleStreamArchive(); });
    for (int rating = 1; rating <= 9; ++rating)
        registerHotkey(QStringLiteral("rate%1").arg(rating), [this, rating] { hotkeyRate(rating); });
    registerHotkey(QStringLiteral("rate10"), [this] { hotkeyRate10(); });
    registerHotkey(QStringLiteral("rateclear"), [this] { hotkeyRateClear(); });
    registerHotkey(QStringLiteral("search"), [this] { hotkeySearch(); });
    registerHotkey(QStringLiteral("queue"), [this] { hotkeyQueue(); });
    registerHotkey(QStringLiteral("library"), [this] { openMusicLibrary(); });
    registerHotkey(QStringLiteral("addqueue"), [this] { hotkeyAddQueue(); });
}

void MainWindow::registerHotkey(const QString& id, const std::function<void()>& action)
{
    // Empty for a disabled action or an id the table does not know: the
    // operation stays on its menu entry or button.
    const QKeySequence keys = HotkeyActions::shortcut(id);
    if (keys.isEmpty())
        return;
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setObjectName(QStringLiteral("hotkey_") + id);
    // Works in every window of the program, the music library included;
    // the toolkit holds it back while a modal dialog is open.
    shortcut->setContext(Qt::ApplicationShortcut);
    connect(shortcut, &QShortcut::activated, this, action);
    hotkeyShortcuts.append(shortcut);
}

void MainWindow::hotkeySeek(qint64 stepMs)
{
    // Back stops at the start; forward is left to the engine.
    engine->setPosition(std::max<qint64>(engine->position() + stepMs, 0));
}

void MainWindow::hotkeyVolume(int step)
{
    // Through the slider, whose own handler sets the engine and the label.
    if (masterVolume)
        masterVolume->setValue(std::clamp(masterVolume->value() + step, 0, 100));
}

void MainWindow::hotkeySearch()
{
    if (leftTabs && !leftTabPages.isEmpty())
        leftTabs->setCurrentWidget(leftTabPages.first());
    if (searchPanel && searchPanel->findBox()) {
        QLineEdit* field = searchPanel->findBox();
        field->setFocus(Qt::OtherFocusReason);
        // Typing replaces the last search.
        field->selectAll();
    }
}
