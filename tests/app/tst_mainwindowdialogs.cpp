/*
 * Runs a main window through its update check, update notice, about box and stream archive window,
 * and checks the dialogs shown, the log, the settings and the addresses opened. A polling watcher,
 * driven by the event loop, records each dialog and closes it, so calls that block until a dialog
 * closes can return. One local HTTPS server plays the update host and one object takes the place
 * of the browser; both are shared by all tests, and their records are emptied before each run.
 * Settings decide what a window does, so tests write them before building it.
 */
#include "EventScheduler.h"
#include "HttpsFixtureServer.h"
#include "MainWindowTestAccess.h"
#include "MusicLibrary.h"
#include "StreamArchive.h"
#include "TestCertificate.h"
#include "TestMain.h"
#include "TestSignals.h"
#include "UpdateChecker.h"
#include "UpdateInfo.h"
#include "dialogs/AboutDialog.h"
#include "dialogs/StreamArchiveDialog.h"
#include "dialogs/UpdateNoticeDialog.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QToolButton>

#include <functional>

namespace {

// Hang guards, ten times what the waits below take on two cores busy with other
// work: the update check and its answer come within three seconds, and a
// stopped archive ends its encoder within six.
constexpr int checkGuardMs = 30000;
constexpr int archiveStopGuardMs = 60000;

// Used both for the server's answer and for the address written to the settings, so the two can't
// drift apart.
const QString endpointPath = QStringLiteral("/api/latest.json");

// Every dialog that opens while it lives, as "Class|title" (message boxes
// "Class|title|text"), each handed once to `act`, which must close it.
class DialogWatcher : public QObject
{
public:
    using Action = std::function<void(QDialog*)>;

    // The polling timer runs from the event loop, so it also fires inside the nested loop of a
    // modal dialog. Build the watcher before the call that opens the dialog, as that call may not
    // return until the watcher has acted.
    explicit DialogWatcher(Action act = closeWithDefault)
        : m_act(std::move(act))
    {
        connect(&m_poll, &QTimer::timeout, this, &DialogWatcher::poll);
        m_poll.start(20);
    }

    // In the order the polls found them. Tests compare the whole list, so an unexpected extra
    // dialog fails them too.
    QStringList seen;

    // A message box without a default button is accepted, and any other dialog is rejected, so
    // nothing stays open to block the test.
    static void closeWithDefault(QDialog* dialog)
    {
        if (auto* box = qobject_cast<QMessageBox*>(dialog))
            box->defaultButton() ? box->defaultButton()->click() : box->accept();
        else
            dialog->reject();
    }

    // The text must match exactly, including the ellipsis character. If no button matches, the
    // dialog is rejected, so a renamed button ends in a failed comparison instead of a hang.
    static Action clickButton(const QString& text)
    {
        return [text](QDialog* dialog) {
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                if (button->text() == text) {
                    // The search ends here because the click may close the dialog whose buttons
                    // are being walked.
                    button->click();
                    return;
                }
            }
            dialog->reject();
        };
    }

private:
    void poll()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            // The mark sits on the dialog itself, not in the watcher, so two watchers alive
            // together never both handle the same dialog, and a dialog object shown a second time
            // isn't reported again.
            if (!dialog || !dialog->isVisible() || dialog->property("watched").toBool())
                continue;
            // Set before the action runs, since the action can let the event loop turn and bring
            // the next poll while the dialog is still visible.
            dialog->setProperty("watched", true);
            QString entry = QString::fromLatin1(dialog->metaObject()->className()) + QLatin1Char('|')
                + dialog->windowTitle();
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                entry += QLatin1Char('|') + box->text();
            // Recorded before the action: closing the dialog lets the blocked caller go on, and
            // the caller reads this list next.
            seen << entry;
            m_act(dialog);
        }
    }

    Action m_act;
    QTimer m_poll;
};

// Stands in for the desktop's browser: remembers what it was asked to open.
class BrowserStandIn : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // Found by its name through QDesktopServices::setUrlHandler, so it must stay a slot called
    // "open" that takes a QUrl.
    void open(const QUrl& url) { opened << url; }
};

// Texts are compared with their mnemonic ampersands, so "&Help" matches and "Help" does not. Only
// direct entries of the menu are looked at, not those of submenus; the result is null when nothing
// matches.
QAction* menuEntry(QMainWindow& window, const QString& menuTitle, const QString& entryText)
{
    for (QAction* menu : window.menuBar()->actions()) {
        if (menu->text() != menuTitle)
            continue;
        for (QAction* entry : menu->menu()->actions()) {
            if (entry->text() == entryText)
                return entry;
        }
    }
    return nullptr;
}

}  // namespace

class MainWindowDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void manualCheckOutcomesAreShown_data();
    void manualCheckOutcomesAreShown();
    void silentCheckOutcomesAreOnlyLogged_data();
    void silentCheckOutcomesAreOnlyLogged();
    void aNewerVersionShowsTheNoticeAndCanBeSkipped();
    void noticeButtons_data();
    void noticeButtons();
    void aboutBoxOpensFromTheHelpMenu();
    void streamArchiveWindowOpensFromTheToolsMenu();

private:
    void useEndpoint(bool fixture);

    HttpsFixtureServer m_server;
    TestCertificate m_certificate;
    BrowserStandIn m_browser;
};

// The certificate has to be trusted in this process before a client connects, and the server needs
// it to start. A failed check here makes Qt Test skip all the tests.
void MainWindowDialogsTest::initTestCase()
{
    QVERIFY(MusicLibrary::initialize());
    m_certificate = TestCertificate::create(TestEnvironment::makeFolder(QStringLiteral("updates-tls")));
    QVERIFY(m_certificate.isValid());
    m_certificate.trustInThisProcess();
    QVERIFY(m_server.startHttps(m_certificate));
    // No browser is ever started: the desktop's opener lands here.
    for (const char* scheme : {"http", "https", "file", "ftp"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_browser, "open");
}

void MainWindowDialogsTest::cleanupTestCase()
{
    for (const char* scheme : {"http", "https", "file", "ftp"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void MainWindowDialogsTest::init()
{
    // Clearing comes first, so the output device set below survives. The cleared "updates/url"
    // also matters: rows without an update server rely on it being absent.
    QSettings settings;
    settings.clear();
    // No sound in these tests: the engine finds no output it may use.
    settings.setValue(QStringLiteral("audio/outputDevice"), QStringLiteral("no such output"));
    QFile::remove(EventScheduler::eventsFilePath());
    m_server.clearRequests();
    m_browser.opened.clear();
}

// With false nothing is written, and the address stays unset as init() left it. Call it before the
// check starts.
void MainWindowDialogsTest::useEndpoint(bool fixture)
{
    if (fixture)
        QSettings().setValue(QStringLiteral("updates/url"), m_server.baseUrl().toString() + endpointPath);
}

void MainWindowDialogsTest::manualCheckOutcomesAreShown_data()
{
    QTest::addColumn<bool>("fixture");  // false: no "updates/url", the product has no update host
    // The status and body the server answers with; rows without a server carry 0 and an empty
    // body, as no request arrives to use them.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("fromTheMenu");  // else the status bar's version label
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("logLine");

    // The running version is 1.0.0, and an answer of "1.0" counts as equal to it: a missing last
    // part doesn't make a version older or newer.
    QTest::newRow("up to date") << true << 200 << QByteArray(R"({"latest_version":"1.0"})") << true
                                << "QMessageBox|Up to date|You are running the latest version (1.0.0)."
                                << "Ondiravox is up to date (1.0.0)";
    QTest::newRow("an older version is up to date too")
        << true << 200 << QByteArray(R"({"latest_version":"0.9.9"})") << false
        << "QMessageBox|Up to date|You are running the latest version (1.0.0)."
        << "Ondiravox is up to date (1.0.0)";
    QTest::newRow("an HTTP error") << true << 404 << QByteArray("not here") << false
                                   << "QMessageBox|Update check|Could not reach the update server."
                                   << "Update check failed: Could not reach the update server.";
    // The version is the JSON number 2 rather than a string, which counts as no version although
    // the request itself succeeded.
    QTest::newRow("no usable version") << true << 200 << QByteArray(R"({"latest_version":2})") << true
                                       << "QMessageBox|Update check|The update server returned no version."
                                       << "Update check failed: The update server returned no version.";
    QTest::newRow("no update server") << false << 0 << QByteArray() << true
                                      << "QMessageBox|Update check|Could not reach the update server."
                                      << "Update check failed: Could not reach the update server.";
}

void MainWindowDialogsTest::manualCheckOutcomesAreShown()
{
    QFETCH(bool, fixture);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, fromTheMenu);
    QFETCH(QString, box);
    QFETCH(QString, logLine);
    useEndpoint(fixture);
    m_server.setAnswer(endpointPath, HttpsFixtureServer::Answer{status, body});

    MainWindow window;
    MainWindowTestAccess w(window);
    DialogWatcher watcher;
    if (fromTheMenu)
        menuEntry(window, QStringLiteral("&Help"), QStringLiteral("Check for &Updates..."))->trigger();
    else
        w.versionButton()->click();
    QTRY_COMPARE(watcher.seen, QStringList{box});
    // The log lists the newest line first, so the outcome stands at index 0 and the start of the
    // check at index 1.
    QCOMPARE(w.logTexts().mid(0, 2), QStringList({logLine, QStringLiteral("Checking for updates\u2026")}));
    QCOMPARE(m_server.requestsFor(endpointPath).size(), fixture ? 1 : 0);
    // A manual check leaves the start-up throttle alone.
    QVERIFY(!QSettings().contains(QStringLiteral("updates/lastCheck")));

    // The mark went with the outcome: a later silent outcome shows no box.
    emit w.updateChecker()->upToDate(QStringLiteral("1.0.0"));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Ondiravox is up to date (1.0.0)"));
    // Time for about five polls at 20 ms each, enough for the watcher to notice a box that should
    // not have opened.
    QTest::qWait(100);
    QCOMPARE(watcher.seen.size(), 1);
}

void MainWindowDialogsTest::silentCheckOutcomesAreOnlyLogged_data()
{
    QTest::addColumn<bool>("fixture");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("logLine");  // empty: nothing at all

    QTest::newRow("up to date") << true << 200 << QByteArray(R"({"latest_version":"1.0.0"})")
                                << "Ondiravox is up to date (1.0.0)";
    // The failures that bring a message box in a manual check leave no trace at all here, not even
    // a log line.
    QTest::newRow("an HTTP error") << true << 500 << QByteArray() << "";
    QTest::newRow("no usable version") << true << 200 << QByteArray("[1,2]") << "";
    QTest::newRow("no update server") << false << 0 << QByteArray() << "";
}

void MainWindowDialogsTest::silentCheckOutcomesAreOnlyLogged()
{
    QFETCH(bool, fixture);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, logLine);
    useEndpoint(fixture);
    m_server.setAnswer(endpointPath, HttpsFixtureServer::Answer{status, body});
    QSettings().setValue(QStringLiteral("updates/checkOnStartup"), true);

    // Built before the window and so destroyed after it, the watcher covers the window's whole
    // life.
    DialogWatcher watcher;
    MainWindow window;
    MainWindowTestAccess w(window);
    // Collects every log line about updates. "up to date" needs its own test because it doesn't
    // contain "update". "Checking for updates…" would match as well, so the exact comparison below
    // also proves that a silent check doesn't announce its start.
    const auto updateLines = [&w] {
        QStringList lines;
        for (const QString& line : w.logTexts()) {
            if (line.contains(QStringLiteral("update"), Qt::CaseInsensitive) || line.contains(QStringLiteral("up to date")))
                lines << line;
        }
        return lines;
    };
    // The check goes out on its own, 2.5 s after the window was built.
    QVERIFY(!QSettings().contains(QStringLiteral("updates/lastCheck")));
    if (fixture) {
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestsFor(endpointPath).size(), 1, checkGuardMs);
        // Looked at as soon as the request has arrived, without waiting for the outcome: the time
        // is stored for a check that ends in an HTTP error too.
        QVERIFY(QSettings().contains(QStringLiteral("updates/lastCheck")));
    } else {
        // Nothing to ask: nothing is asked, stored or said.
        QTest::qWait(3500);
        QVERIFY(!QSettings().contains(QStringLiteral("updates/lastCheck")));
    }
    if (!logLine.isEmpty())
        QTRY_COMPARE(updateLines(), QStringList{logLine});
    // Leaves time for the answer to be handled and for a late log line or dialog to appear;
    // without it the rows that expect nothing could pass too early.
    QTest::qWait(300);
    QCOMPARE(updateLines(), logLine.isEmpty() ? QStringList() : QStringList{logLine});
    QCOMPARE(watcher.seen, QStringList());
}

void MainWindowDialogsTest::aNewerVersionShowsTheNoticeAndCanBeSkipped()
{
    // Two windows in one test: the first stores the skipped version in the settings and is
    // destroyed with its block, and the second has to find it there.
    useEndpoint(true);
    m_server.setJson(endpointPath, R"({"latest_version":"1.2.0","notes":"Faster start.",
        "release_date":"2024-05-01","download_url":"https://updates.example/ov-1.2.0.tar.xz"})");
    {
        MainWindow window;
        MainWindowTestAccess w(window);
        DialogWatcher watcher(DialogWatcher::clickButton(QStringLiteral("Skip This Version")));
        w.checkForUpdatesNow();
        QTRY_COMPARE(watcher.seen, QStringList{"UpdateNoticeDialog|Update available"});
        // Waited for, because the watcher notes the dialog before it clicks the button, and the
        // setting is written only after that.
        QTRY_COMPARE(QSettings().value(QStringLiteral("updates/skippedVersion")).toString(), QStringLiteral("1.2.0"));
        QCOMPARE(w.logTexts().mid(0, 3), QStringList({"Skipped update 1.2.0", "Update available: 1.2.0",
                                                      QStringLiteral("Checking for updates\u2026")}));
        QVERIFY(window.findChildren<UpdateNoticeDialog*>().isEmpty());
        QVERIFY(m_browser.opened.isEmpty());

        // The notice ended the manual check: a silent outcome shows no box.
        emit w.updateChecker()->upToDate(QStringLiteral("1.0.0"));
        QTest::qWait(100);
        QCOMPARE(watcher.seen.size(), 1);
    }

    // The next silent check that finds that version only logs it.
    QSettings().setValue(QStringLiteral("updates/checkOnStartup"), true);
    // The manual check above stored no "updates/lastCheck", so the start-up check of this window
    // isn't held back by it.
    DialogWatcher watcher;
    MainWindow window;
    MainWindowTestAccess w(window);
    QTRY_VERIFY_WITH_TIMEOUT(w.logTexts().contains(QStringLiteral("Update 1.2.0 available (skipped)")), checkGuardMs);
    QTest::qWait(100);
    QCOMPARE(watcher.seen, QStringList());
    QVERIFY(!w.logTexts().contains(QStringLiteral("Update available: 1.2.0")));
}

void MainWindowDialogsTest::noticeButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("downloadUrl");
    QTest::addColumn<QString>("opened");  // empty: nothing
    QTest::addColumn<QString>("skipped");

    const QString https = QStringLiteral("https://updates.example/ov-1.2.0.tar.xz");
    QTest::newRow("download") << "Download\u2026" << https << https << "";
    QTest::newRow("download over http") << "Download\u2026" << "http://updates.example/ov.tar.xz"
                                        << "http://updates.example/ov.tar.xz" << "";
    QTest::newRow("download without an address") << "Download\u2026" << "" << "" << "";
    QTest::newRow("download of a local file") << "Download\u2026" << "file:///etc/passwd" << "" << "";
    QTest::newRow("download over ftp") << "Download\u2026" << "ftp://updates.example/ov" << "" << "";
    QTest::newRow("later") << "Later" << https << "" << "";
    QTest::newRow("skip") << "Skip This Version" << https << "" << "1.2.0";
}

void MainWindowDialogsTest::noticeButtons()
{
    QFETCH(QString, button);
    QFETCH(QString, downloadUrl);
    QFETCH(QString, opened);
    QFETCH(QString, skipped);
    MainWindow window;
    MainWindowTestAccess w(window);
    UpdateInfo info;
    info.version = QStringLiteral("1.2.0");
    info.downloadUrl = downloadUrl;
    // Neither Rejected (0) nor Accepted (1), so a notice that never reported its end can't pass
    // for either.
    int result = -1;
    DialogWatcher watcher([&](QDialog* dialog) {
        // Connected before the click, because finished is emitted while the click is being
        // handled.
        connect(dialog, &QDialog::finished, this, [&result](int code) { result = code; });
        DialogWatcher::clickButton(button)(dialog);
    });
    window.onUpdateAvailable(info);  // returns when the notice has closed

    QCOMPARE(watcher.seen, QStringList{"UpdateNoticeDialog|Update available"});
    // The download button gives Accepted in every row, even where the address is empty or not
    // opened; the other two buttons give Rejected.
    QCOMPARE(result, int(button == QStringLiteral("Download\u2026") ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(m_browser.opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
    QCOMPARE(QSettings().value(QStringLiteral("updates/skippedVersion")).toString(), skipped);
    QCOMPARE(w.logTexts().first(),
             skipped.isEmpty() ? QStringLiteral("Update available: 1.2.0") : QStringLiteral("Skipped update 1.2.0"));
}

void MainWindowDialogsTest::aboutBoxOpensFromTheHelpMenu()
{
    MainWindow window;
    QAction* entry = menuEntry(window, QStringLiteral("&Help"), QStringLiteral("&About Ondiravox"));
    QVERIFY(entry && entry->isEnabled());
    bool modalOverTheWindow = false;
    DialogWatcher watcher([&](QDialog* dialog) {
        // Read while the dialog is open, since it no longer exists once trigger() has returned.
        modalOverTheWindow = dialog->isModal() && dialog->parentWidget() == &window;
        DialogWatcher::clickButton(QStringLiteral("OK"))(dialog);
    });
    entry->trigger();
    QCOMPARE(watcher.seen, QStringList{"AboutDialog|About Ondiravox"});
    QVERIFY(modalOverTheWindow);
    QVERIFY(window.findChildren<AboutDialog*>().isEmpty());  // built for one opening
}

void MainWindowDialogsTest::streamArchiveWindowOpensFromTheToolsMenu()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("archive-from-menu"));
    // Written before the window is built; the folder is checked twice later, in the dialog's edit
    // field and in the path of the recorded file.
    QSettings settings;
    settings.setValue(QStringLiteral("archive/folder"), folder);
    settings.setValue(QStringLiteral("archive/internalMix"), true);
    settings.setValue(QStringLiteral("archive/splitMinutes"), 0);
    MainWindow window;
    MainWindowTestAccess w(window);
    QAction* entry = menuEntry(window, QStringLiteral("&Tools"), QStringLiteral("Stream Archive..."));
    QVERIFY(entry && entry->isEnabled());

    // Start a recording in the window and close it: the recording goes on.
    QString shownFolder;
    bool modalOverTheWindow = false;
    {
        // Lives in its own block so that it is gone before the dialog opens again. Otherwise it
        // could reach that dialog before the second watcher and mark it as handled.
        DialogWatcher starter([&](QDialog* dialog) {
            modalOverTheWindow = dialog->isModal() && dialog->parentWidget() == &window;
            shownFolder = dialog->findChild<QLineEdit*>(QStringLiteral("folderEdit"))->text();
            DialogWatcher::clickButton(QStringLiteral("Start recording"))(dialog);
            DialogWatcher::clickButton(QStringLiteral("Close"))(dialog);
        });
        entry->trigger();
        QCOMPARE(starter.seen, QStringList{"StreamArchiveDialog|Stream Archive"});
    }
    QVERIFY(modalOverTheWindow);
    QCOMPARE(shownFolder, folder);
    QVERIFY(window.findChildren<StreamArchiveDialog*>().isEmpty());
    // Recording begins some time after the button was clicked, by when the dialog is already
    // closed, so the state is polled.
    QTRY_VERIFY_WITH_TIMEOUT(w.archive()->isRecording(), 10000);
    QCOMPARE(w.recLabel()->text(), QStringLiteral("REC"));
    // Kept for later: the status text and the final size check both refer to this file after the
    // recording has moved on.
    const QString file = w.archive()->currentFile();
    QCOMPARE(QFileInfo(file).absolutePath(), folder);
    QVERIFY(w.logTexts().contains(QStringLiteral("Stream Archive: recording to ") + QFileInfo(file).fileName()));
    for (int i = 0; i < 10; ++i)
        w.archive()->pushAudio(TestSignals::sineBuffer(0.1, 44100, 2));

    // Opened again while recording, it shows the recording and stops it.
    DialogWatcher stopper([&](QDialog* dialog) {
        // Read before the click on the stop button, as the text has to show the recording still
        // running.
        const QString status = dialog->findChild<QLabel*>(QStringLiteral("statusLabel"))->text();
        QVERIFY2(status.startsWith(QStringLiteral("<b>Recording</b> ") + QFileInfo(file).fileName()),
                 qPrintable(status));
        DialogWatcher::clickButton(QStringLiteral("Stop recording"))(dialog);
        // The dialog is closed explicitly after the stop button, so that the trigger() call below
        // returns.
        dialog->accept();
    });
    entry->trigger();
    QCOMPARE(stopper.seen.size(), 1);
    // The encoder may still be finishing after the dialog has closed. The label and the file size
    // are checked only once it has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!w.archive()->isRecording(), archiveStopGuardMs);
    QCOMPARE(w.recLabel()->text(), QString());
    QVERIFY(QFileInfo(file).size() > 0);
}

// The moc include below is needed because classes with Q_OBJECT are defined in this source file
// rather than in a header.
OV_TEST_MAIN(MainWindowDialogsTest)
#include "tst_mainwindowdialogs.moc"
