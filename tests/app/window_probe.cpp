// Runs the main window in an environment the test process cannot switch to
// (a Secret Service of its own, which the test pauses at will) and prints
// what happened as "name=value" lines. Started by the tests with that
// environment and the offscreen platform.
#include "BroadcastService.h"
#include "BroadcastSettings.h"
#include "CredentialStore.h"
#include "MainWindowTestAccess.h"
#include "ProbeLines.h"
#include "ProductIdentity.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QToolButton>

namespace {

using ProbeLines::report;
using ProbeLines::waitForInputLine;

// on-air-button <seconds>: stores a broadcast server and password while the
// store works, reports "stored", waits for a line on its input (the test
// pauses the store meanwhile), then opens the main window as at a start and
// reports every state of the ON AIR button ("button=<enabled>|<tooltip>")
// until it is enabled or the seconds have passed.
int onAirButton(const QStringList& args)
{
    BroadcastSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.password = QStringLiteral("kept in the store");
    report("stored", settings.save() ? "1" : "0");
    report("encoder", BroadcastService::encoderAvailable() ? "1" : "0");
    CredentialStore::forgetCachedSecrets();  // as after a restart
    waitForInputLine();

    MainWindow window;
    MainWindowTestAccess w(window);
    QString last;
    QElapsedTimer clock;
    clock.start();
    const qint64 limitMs = args.value(0, QStringLiteral("120")).toLongLong() * 1000;
    while (clock.elapsed() < limitMs) {
        const QToolButton* button = w.onAirButton();
        const QString state = QStringLiteral("%1|%2").arg(button->isEnabled() ? 1 : 0).arg(button->toolTip());
        if (state != last) {
            report("button", state);
            last = state;
        }
        if (button->isEnabled())
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    report("done", "1");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    TestEnvironment::prepare();
    QApplication app(argc, argv);
    ProductIdentity::apply();
    return ProbeLines::run(app.arguments(), {{QStringLiteral("on-air-button"), onAirButton}});
}
