// The microphone and the line input: their buttons, their levels on the
// display panel's meters and the status bar, and their auto-off timers.

#include "MainWindow.h"

#include "AudioEngine.h"
#include "AudioInput.h"
#include "PlaylistModel.h"
#include "display/VfdDisplay.h"

#include <QLabel>
#include <QSettings>
#include <QToolButton>

#include <algorithm>

void MainWindow::applyInputDevices()
{
    // A running input keeps its devices until it is started again.
    QSettings settings;
    const QString output = settings.value(QStringLiteral("audio/outputDevice")).toString();
    if (micInput) {
        micInput->setInputDeviceName(settings.value(QStringLiteral("audio/micDevice")).toString());
        micInput->setOutputDeviceName(output);
    }
    if (lineInput) {
        lineInput->setInputDeviceName(settings.value(QStringLiteral("audio/lineInDevice")).toString());
        lineInput->setOutputDeviceName(output);
    }
}

bool MainWindow::anyInputActive() const
{
    return (micInput && micInput->isActive()) || (lineInput && lineInput->isActive());
}

void MainWindow::toggleMic()
{
    if (micInput)
        micInput->toggle();
    // The button shows the input's state, not the click's.
    updateInputState();
}

// While line input 1 is the relay, switching it off ends the relay as
// 'relaystop' would: the playlist takes over instead of staying paused with
// nothing on air.
void MainWindow::toggleLineIn()
{
    if (lineInRelayActive && lineInput && lineInput->isActive())
        endLineInRelay();
    else if (lineInput)
        lineInput->toggle();
    updateInputState();
}

void MainWindow::updateInputState()
{
    const bool mic = micInput && micInput->isActive();
    const bool line = lineInput && lineInput->isActive();
    const bool any = mic || line;
    // The music goes down under a live input and back up when both are off.
    if (engine)
        engine->setDucked(any);
    if (vfd)
        vfd->setUseRealMeter(any);
    if (micButton)
        micButton->setChecked(mic);
    if (lineButton)
        lineButton->setChecked(line);
    if (any) {
        const QString source = mic && line ? QStringLiteral("MIC+LINE") : mic ? QStringLiteral("MIC")
                                                                              : QStringLiteral("LINE-IN");
        if (levelLabel)
            levelLabel->setText(QStringLiteral("Current: ") + source + QStringLiteral("   Peak: 0"));
        return;
    }
    micLevelLeft = micLevelRight = lineLevelLeft = lineLevelRight = 0.0;
    if (levelLabel)
        levelLabel->setText(QStringLiteral("Current: 0   Peak: 0"));
}

void MainWindow::onMicLevel(double left, double right)
{
    micLevelLeft = left;
    micLevelRight = right;
    showInputLevels();
}

void MainWindow::onLineInLevel(double left, double right)
{
    lineLevelLeft = left;
    lineLevelRight = right;
    showInputLevels();
}

void MainWindow::showInputLevels()
{
    if (vfd)
        vfd->setMeterLevels(std::max(micLevelLeft, lineLevelLeft), std::max(micLevelRight, lineLevelRight));
}

void MainWindow::onMicAutoOff()
{
    if (micInput)
        micInput->stop();
}

// A timed switch-off never ends a relay: the relay holds the line input
// until it is stopped.
void MainWindow::onLineInAutoOff()
{
    if (lineInput && !lineInRelayActive)
        lineInput->stop();
}
