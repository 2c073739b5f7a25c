#include "MainWindow.h"
#include "MainWindowTestAccess.h"
#include "PlaylistModel.h"
#include "ProgramEntry.h"
#include "TestMain.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <QIcon>
#include <QImage>

class ProgramEntryTest : public QObject
{
    Q_OBJECT

private slots:
    void mediaBackend_data();
    void mediaBackend();
    void identity();
    void resources_data();
    void resources();
    void builtInStyleSheet();
    void mainWindowFrame();
    void commandLinePathsReachTheWindow();
    void terminationDismissesOpenDialogsThenCloses();
};

void ProgramEntryTest::mediaBackend_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("unset") << false << QByteArray() << QByteArray("ffmpeg");
    QTest::newRow("empty") << true << QByteArray("") << QByteArray("ffmpeg");
    QTest::newRow("another back-end") << true << QByteArray("gstreamer") << QByteArray("gstreamer");
}

void ProgramEntryTest::mediaBackend()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, expected);

    const QByteArray saved = qgetenv("QT_MEDIA_BACKEND");
    if (set)
        qputenv("QT_MEDIA_BACKEND", value);
    else
        qunsetenv("QT_MEDIA_BACKEND");
    ensureMediaBackend();
    const QByteArray result = qgetenv("QT_MEDIA_BACKEND");
    qputenv("QT_MEDIA_BACKEND", saved);
    QCOMPARE(result, expected);
}

void ProgramEntryTest::identity()
{
    QApplication::setApplicationName(QString());
    QApplication::setOrganizationName(QString());
    setApplicationIdentity(*qApp);
    QCOMPARE(QApplication::applicationName(), QStringLiteral("Ondiravox"));
    QCOMPARE(QApplication::organizationName(), QStringLiteral("Ondiravox"));
    QCOMPARE(QApplication::applicationVersion(), QStringLiteral("1.0.0"));
    QVERIFY(!QApplication::windowIcon().isNull());
}

void ProgramEntryTest::resources_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");

    QTest::newRow("icon") << ":/appicon.png" << QSize(256, 256);
    QTest::newRow("logo") << ":/logo.png" << QSize(936, 153);
}

void ProgramEntryTest::resources()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.read(8).startsWith("\x89PNG"));
    const QImage image(path);
    QCOMPARE(image.size(), size);
}

void ProgramEntryTest::builtInStyleSheet()
{
    QFile file(":/style.qss");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QCOMPARE(content.size(), 596);
    QVERIFY(content.startsWith("/* Veltamere"));
    const QList<QByteArray> rules = {"QGroupBox {", "QGroupBox::title {", "QTableView, QTreeWidget, QListWidget {",
                                     "QHeaderView::section {"};
    qsizetype last = -1;
    for (const QByteArray& rule : rules) {
        const qsizetype at = content.indexOf(rule);
        QVERIFY2(at > last, rule.constData());
        last = at;
    }
    for (const char* value : {"#b8b8b8", "border-radius: 3px", "margin-top: 8px", "font-weight: bold",
                              "subcontrol-origin: margin", "left: 8px", "padding: 0 3px", "#d5d5d5", "#b3d7ff",
                              "selection-color: #000000", "#ececec", "1px solid #cccccc", "padding: 3px"})
        QVERIFY2(content.contains(value), value);

    qApp->setStyleSheet(QString());
    applyBuiltInStyleSheet(*qApp);
    QCOMPARE(qApp->styleSheet(), QString::fromUtf8(content));
}

void ProgramEntryTest::mainWindowFrame()
{
    MainWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Ondiravox (1.0.0)"));
    QCOMPARE(window.size(), QSize(1180, 720));
    QVERIFY(!window.windowIcon().isNull());
    QVERIFY(window.acceptDrops());
}

void ProgramEntryTest::commandLinePathsReachTheWindow()
{
    MainWindow window;
    window.addPathsToPlaylist({"/m/a.mp3", "http://radio.example/live"});
    window.addPathsToPlaylist({"/m/b.ogg"});
    const PlaylistModel* first = MainWindowTestAccess(window).playlists().first();
    QStringList paths;
    for (const Track& track : first->tracks())
        paths << track.filePath;
    QCOMPARE(paths, QStringList({"/m/a.mp3", "http://radio.example/live", "/m/b.ogg"}));
}

// SIGTERM while the operator has a dialog open, and a question over it: each
// modal loop would keep the program running, so each is dismissed as by its
// Cancel button, and the window closes like its close button (layout saved).
void ProgramEntryTest::terminationDismissesOpenDialogsThenCloses()
{
    QSettings().remove(QStringLiteral("geometry"));
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Should a loop stay open, the test ends it after a while and fails
    // instead of hanging until the run's time limit.
    QObject watchdogScope;
    bool leftOpen = false;
    QTimer::singleShot(20000, &watchdogScope, [&leftOpen] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* open = qobject_cast<QDialog*>(widget); open && open->isVisible()) {
                leftOpen = true;
                open->reject();
            }
        }
    });
    QDialog dialog(&window);
    bool questionEnded = false;
    int answer = -1;
    QTimer::singleShot(0, &dialog, [&] {
        QMessageBox question(QMessageBox::Question, QStringLiteral("Question"), QStringLiteral("Go on?"),
                             QMessageBox::Yes | QMessageBox::No, &dialog);
        QTimer::singleShot(0, &question, [&] { closeForTermination(window); });
        answer = question.exec();
        questionEnded = true;
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QVERIFY(!leftOpen);
    QVERIFY(questionEnded);
    // Dismissed is never a yes.
    QVERIFY(answer != QMessageBox::Yes);
    QVERIFY(!window.isVisible());
    QVERIFY(QSettings().contains(QStringLiteral("geometry")));
}

OV_TEST_MAIN(ProgramEntryTest)
#include "tst_programentry.moc"
