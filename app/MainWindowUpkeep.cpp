// The window's running upkeep: resuming playback after start-up, the clock,
// re-applying the settings after they were saved, and the layout that is
// written on close and read back while the window is built.

#include "MainWindow.h"

#include "AudioEngine.h"
#include "BroadcastServer.h"
#include "PlaylistModel.h"
#include "RemoteApi.h"
#include "SilenceDetector.h"
#include "WeatherService.h"
#include "carts/AuxDeck.h"
#include "display/VfdDisplay.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QSettings>
#include <QSlider>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBar>

#include <utility>

namespace {

// The "view/..." keys in the order they are written and restored, with the
// View menu entry each one holds.
struct ViewKey
{
    const char* key;
    // May be null; the key is then neither written nor read back.
    QAction* entry;
};

// What the weather service is asked about: its coordinates, or its city.
QString weatherLocationKey(const WeatherService* weather)
{
    // Seventeen significant digits tell any two different doubles apart, and the "@" sets
    // coordinates off from a city name: 52.5 and 13.25 give "@52.5,13.25".
    if (weather->coordinatesKnown())
        return QStringLiteral("@%1,%2").arg(weather->latitude(), 0, 'g', 17).arg(weather->longitude(), 0, 'g', 17);
    return weather->city();
}

}  // namespace

// Off unless the setting is switched on. Playback starts at the first row, since no earlier
// position is read back.
void MainWindow::resumeOnStart()
{
    if (!QSettings().value(QStringLiteral("playback/resumeOnStart"), false).toBool())
        return;
    if (viewedPlaylist->rowCount() < 1)
        return;
    engine->playRow(0);
    appendLog(QStringLiteral("Resumed playback on startup"));
}

void MainWindow::updateClock()
{
    // Read again on each call, so a changed clock format shows at the next update.
    const bool clock24h = QSettings().value(QStringLiteral("view/clock24h"), false).toBool();
    vfd->setDateTime(QDateTime::currentDateTime(), clock24h);
}

// Coordinates win over a city, and a city over nothing. weatherFromSettings remembers the place
// the settings last gave the service, so that emptying them withdraws that place and no other.
void MainWindow::applyWeatherSettings()
{
    if (!weather)
        return;
    QSettings settings;
    weather->setUnits(settings.value(QStringLiteral("weather/windUnit"), QStringLiteral("kmh")).toString(),
                      settings.value(QStringLiteral("weather/precipUnit"), QStringLiteral("mm")).toString());
    const QString latitudeText = settings.value(QStringLiteral("weather/lat")).toString();
    const QString longitudeText = settings.value(QStringLiteral("weather/lon")).toString();
    bool latitudeOk = false;
    bool longitudeOk = false;
    const double latitude = latitudeText.toDouble(&latitudeOk);
    const double longitude = longitudeText.toDouble(&longitudeOk);
    if (!latitudeText.isEmpty() && !longitudeText.isEmpty() && latitudeOk && longitudeOk) {
        weather->setCoordinates(latitude, longitude, settings.value(QStringLiteral("weather/label")).toString());
        // Taken back from the service rather than built from the settings, so the later comparison
        // sees the same form on both sides.
        weatherFromSettings = weatherLocationKey(weather);
        appendLog(QStringLiteral("Weather: using coordinates %1, %2").arg(latitudeText, longitudeText));
        return;
    }
    const QString city = settings.value(QStringLiteral("weather/city")).toString();
    if (!city.isEmpty()) {
        weather->setCity(city);
        weatherFromSettings = weatherLocationKey(weather);
        return;
    }
    // The settings no longer name a place: the one they named before is no
    // longer asked for, and its weather leaves the display. A city given by
    // a command since then stays.
    const QString named = std::exchange(weatherFromSettings, QString());
    // If the settings had named "Oslo" and the service now answers "Rome", the two differ and Rome
    // stays. An empty name means the settings had placed nothing, so saving again without a place
    // changes nothing.
    if (!named.isEmpty() && named == weatherLocationKey(weather)) {
        weather->clearLocation();
        vfd->setWeather(QStringLiteral("--"), QString(), QString());
        appendLog(QStringLiteral("Weather: no location set; the forecast is off"));
    }
}

// Runs while the settings dialog is still open, through its settingsChanged signal. Each part
// reads the stored values again for itself, so they must be saved before this is called.
void MainWindow::onSettingsChanged()
{
    engine->reloadSettings();
    // The AUX deck and the air both start again from the stored default.
    if (auxDeck && auxDeck->volumeSlider())
        auxDeck->volumeSlider()->setValue(AudioEngine::defaultVolume());
    if (masterVolume)
        masterVolume->setValue(AudioEngine::defaultVolume());
    applyWeatherSettings();
    if (remoteApi)
        remoteApi->applySettings();
    if (server) {
        server->applySettings();
        // The entry shows whether the server really listens after applying, not what the stored
        // switch asks for.
        if (serverAction)
            serverAction->setChecked(server->isListening());
    }
    if (silenceDetector) {
        silenceDetector->loadSettings();
        silenceDetector->reset();
        updateSilenceLabel();
    }
    applyInputDevices();
    updateClock();
    updateLockIndicator();
    rebuildHotkeys();
    // Shows a changed server address at once with the password state known so far; the store's
    // answer updates the button a second time.
    updateBroadcastButton();
    refreshBroadcastPassword();  // the dialog may have saved a new one
    appendLog(QStringLiteral("Settings updated"));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    saveLayout();
    QMainWindow::closeEvent(event);
}

void MainWindow::saveLayout()
{
    saveCartWalls();
    QSettings settings;
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    // The version number 0 must match the one given to restoreState(), which otherwise refuses the
    // saved state.
    settings.setValue(QStringLiteral("windowState"), saveState(0));
    if (mainSplitter)
        settings.setValue(QStringLiteral("columns"), mainSplitter->saveState());
    if (leftSplitter)
        settings.setValue(QStringLiteral("leftSplitter"), leftSplitter->saveState());

    // restoreViewEntries() keeps its own list of these keys, with the toolbar handled apart; a new
    // entry has to be added in both places.
    const ViewKey viewKeys[] = {{"view/search", panelsAction}, {"view/log", logAction},
                                {"view/trackInfo", trackInfoAction}, {"view/cartWall", cartWallAction},
                                {"view/aux", auxAction}, {"view/toolbar", toolbarAction}};
    for (const ViewKey& view : viewKeys) {
        if (view.entry)
            settings.setValue(QString::fromLatin1(view.key), view.entry->isChecked());
    }

    if (leftTabs) {
        QStringList titles;
        for (int tab = 0; tab < leftTabs->count(); ++tab) {
            // leftTabPages, leftTabTitles and leftTabIcons run in parallel, so a page's index
            // there finds its title. Tabs are stored by title in their present order; a widget
            // outside the list gives -1 and is left out.
            const int page = int(leftTabPages.indexOf(leftTabs->widget(tab)));
            if (page >= 0)
                titles << leftTabTitles.at(page);
        }
        settings.setValue(QStringLiteral("view/leftTabs"), titles);
        settings.setValue(QStringLiteral("view/leftTabCurrent"), leftTabs->currentIndex());
    }
    // Writes the values out now instead of leaving it to a later moment, as the window is closing.
    settings.sync();
}

// A key that was never stored is passed over, so a first start keeps the layout as built. Panel
// visibility is applied last, once the menu entries and the tabs have their stored state.
void MainWindow::restoreLayout()
{
    QSettings settings;
    if (settings.contains(QStringLiteral("geometry")))
        restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray());
    if (settings.contains(QStringLiteral("windowState")))
        restoreState(settings.value(QStringLiteral("windowState")).toByteArray(), 0);
    if (mainSplitter && settings.contains(QStringLiteral("columns")))
        mainSplitter->restoreState(settings.value(QStringLiteral("columns")).toByteArray());
    if (leftSplitter && settings.contains(QStringLiteral("leftSplitter")))
        leftSplitter->restoreState(settings.value(QStringLiteral("leftSplitter")).toByteArray());
    restoreViewEntries();
    restoreLeftTabs();
    applyPanelVisibility();
}

void MainWindow::restoreViewEntries()
{
    QSettings settings;
    const ViewKey viewKeys[] = {{"view/search", panelsAction}, {"view/log", logAction},
                                {"view/trackInfo", trackInfoAction}, {"view/cartWall", cartWallAction},
                                {"view/aux", auxAction}};
    for (const ViewKey& view : viewKeys) {
        const QString key = QString::fromLatin1(view.key);
        if (view.entry && settings.contains(key))
            view.entry->setChecked(settings.value(key).toBool());
    }
    // The toolbar's own entry acts on trigger, not on a check change.
    if (toolbarAction && settings.contains(QStringLiteral("view/toolbar"))) {
        const bool shown = settings.value(QStringLiteral("view/toolbar")).toBool();
        // trigger() flips a checkable entry, so it may run only when the states differ: stored
        // false with the entry checked switches it off, but triggering with both false would
        // switch it on.
        if (toolbarAction->isChecked() != shown)
            toolbarAction->trigger();
    }
}

void MainWindow::restoreLeftTabs()
{
    QSettings settings;
    // Without a stored list the tabs stay as built; a stored but empty list leaves none.
    if (!leftTabs || !settings.contains(QStringLiteral("view/leftTabs")))
        return;
    // removeTab() does not delete the page, so those in leftTabPages can be added again below, in
    // the stored order.
    while (leftTabs->count() > 0)
        leftTabs->removeTab(0);
    const QStringList titles = settings.value(QStringLiteral("view/leftTabs")).toStringList();
    for (const QString& title : titles) {
        const int page = int(leftTabTitles.indexOf(title));
        // A stored title that no page carries now is dropped, so a renamed tab does not come back
        // from an older layout.
        if (page < 0)
            continue;
        const int tab = leftTabs->addTab(leftTabPages.at(page), leftTabIcons.at(page), QString());
        leftTabs->setTabToolTip(tab, title);
    }
    const int current = settings.value(QStringLiteral("view/leftTabCurrent"), 0).toInt();
    // Dropped titles can leave fewer tabs than were saved: index 3 with three tabs left is
    // ignored, as is the -1 saved when there was no tab.
    if (current >= 0 && current < leftTabs->count())
        leftTabs->setCurrentIndex(current);
}
