#include "AutoIntroRules.h"
#include "MainWindowTestAccess.h"
#include "M3uReader.h"
#include "ModalDriver.h"
#include "MusicLibrary.h"
#include "PlaylistModel.h"
#include "SilenceDetector.h"
#include "SpecialFiles.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "WindowTestHelpers.h"

#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QSettings>
#include <QTimer>

#include <functional>

namespace {

// When a reader that waits on the FIFO is let go.
constexpr int fifoReleaseMs = 5000;

// The longest wait between two ticks of a 10 ms timer on this thread while
// it runs: how long the window could not answer.
class StallProbe
{
public:
    StallProbe()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_sinceTick.isValid())
                m_longestMs = std::max(m_longestMs, m_sinceTick.elapsed());
            m_sinceTick.start();
        });
        m_timer.start(10);
    }

    qint64 longestGapMs() const { return m_longestMs; }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longestMs = 0;
};

void chooseInNextFileDialog(const QString& path)
{
    ModalDriver::whenShown<QFileDialog>([path](QFileDialog* dialog) {
        const QFileInfo chosen(path);
        dialog->setDirectory(chosen.path());
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(chosen.fileName());
        static_cast<QDialog*>(dialog)->accept();
        if (dialog->isVisible()) {
            qWarning("the chooser refused %s", qPrintable(path));
            dialog->reject();
        }
    });
}

QStringList titlesOf(const PlaylistModel* playlist)
{
    QStringList titles;
    for (const Track& row : playlist->tracks())
        titles << row.title;
    return titles;
}

}  // namespace

// A playlist name that leads to a FIFO, to /dev/zero or to a huge file, on
// every way the window reads a playlist: the "load" command (from a remote
// request or the scheduler), a scheduled playlist event, the auto-intro
// rules' playlist sources, the silence action and "Open playlist..." with
// "All files". Each one refuses the file before reading it, says so in the
// log, leaves the playlists as they were and keeps the window answering.
class MainWindowRefusedPlaylistsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void refusedOnEveryRoute_data();
    void refusedOnEveryRoute();

private:
    QString m_fifo;
    QString m_zero;
    QString m_huge;
};

void MainWindowRefusedPlaylistsTest::initTestCase()
{
    QVERIFY(MusicLibrary::initialize());
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("refused-playlists"));
    m_fifo = SpecialFiles::makeFifo(folder + QStringLiteral("/live.m3u"));
    m_zero = SpecialFiles::makeLink(QStringLiteral("/dev/zero"), folder + QStringLiteral("/zero.m3u"));
    m_huge = SpecialFiles::makeSparseFile(folder + QStringLiteral("/huge.m3u"), M3uReader::maxFileBytes + 1);
    QVERIFY(!m_fifo.isEmpty() && !m_zero.isEmpty() && !m_huge.isEmpty());
}

void MainWindowRefusedPlaylistsTest::init()
{
    QSettings settings;
    settings.clear();
    // No sound in these tests: the engine finds no output it may use.
    settings.setValue(QStringLiteral("audio/outputDevice"), QStringLiteral("no such output"));
}

void MainWindowRefusedPlaylistsTest::refusedOnEveryRoute_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("line");  // %1 the reason, %2 the path

    const QString notRegular = QStringLiteral("not a regular file");
    const QString tooLarge = QStringLiteral("larger than 16 MiB");
    const struct
    {
        const char* name;
        QString path;
        QString reason;
    } files[] = {{"FIFO", m_fifo, notRegular}, {"/dev/zero", m_zero, notRegular}, {"huge", m_huge, tooLarge}};
    const struct
    {
        const char* route;
        const char* line;
    } routes[] = {
        {"load command", "Not a playlist (%1): %2"},
        {"scheduled load", "Not a playlist (%1): %2"},
        {"scheduled playlist", "Scheduled playlist not read (%1): %2"},
        {"auto-intro source", "Auto Intro: playlist not read (%1): %2"},
        {"silence playlist", "Not a playlist (%1): %2"},
        {"open playlist", "Not a playlist (%1): %2"},
    };
    for (const auto& route : routes) {
        for (const auto& file : files) {
            QTest::addRow("%s, %s", route.route, file.name)
                << QString::fromLatin1(route.route) << file.path
                << QString::fromLatin1(route.line).arg(file.reason, file.path);
        }
    }
}

void MainWindowRefusedPlaylistsTest::refusedOnEveryRoute()
{
    QFETCH(QString, route);
    QFETCH(QString, file);
    QFETCH(QString, line);

    AutoIntroRule rule;
    rule.name = QStringLiteral("Jingles");
    rule.sources = {file};
    AutoIntroRules store;
    store.enabled = true;
    store.rules = {rule};
    store.save();

    MainWindow window;
    MainWindowTestAccess w(window);
    for (const char* name : {"on air", "next"}) {
        const QString path = QStringLiteral("/m/%1.mp3").arg(name);
        w.activePlaylist()->appendTrack(WindowTestHelpers::fileTrack(path, "A", name, 1000));
    }
    const QStringList onAir = titlesOf(w.activePlaylist());
    const QStringList viewed = titlesOf(w.viewedPlaylist());

    ScheduledEvent event;
    event.time = QTime(12, 0);
    event.insertMode = ScheduledEvent::AtEnd;
    const QMap<QString, std::function<void()>> runs = {
        {"load command", [&] { window.executeCommand(QStringLiteral("load ") + file); }},
        {"scheduled load",
         [&] {
             event.action = QStringLiteral("load ") + file;
             w.onEventFired(event);
         }},
        {"scheduled playlist",
         [&] {
             event.action = file;
             w.onEventFired(event);
         }},
        {"auto-intro source", [&] { window.maybeInsertAutoIntro(1); }},
        {"silence playlist",
         [&] {
             w.silenceDetector()->setExtraPlaylist(file);
             w.loadSilencePlaylist();
         }},
        {"open playlist",
         [&] {
             chooseInNextFileDialog(file);
             w.openPlaylist();
         }},
    };
    QVERIFY(runs.contains(route));

    // A reader stuck on the FIFO is let go after a while, and the release
    // tells it happened; what the process read tells whether the huge file
    // or /dev/zero was read (a file chooser's glance at a file's first
    // bytes is no read of it). Both judge what the window did, not how fast
    // this machine did it.
    const SpecialFiles::FifoRelease release(m_fifo, fifoReleaseMs);
    const qint64 readBefore = SpecialFiles::bytesReadByThisProcess();
    QVERIFY(readBefore >= 0);
    const StallProbe probe;
    QTimer::singleShot(0, &window, runs.value(route));
    QTRY_VERIFY2(w.logTexts().contains(line), qPrintable(w.logTexts().join(QLatin1Char('\n'))));
    QTest::qWait(50);
    QVERIFY(!release.released());
    const qint64 read = SpecialFiles::bytesReadByThisProcess() - readBefore;
    QVERIFY2(read < M3uReader::maxFileBytes / 16, qPrintable(QStringLiteral("read %1 bytes").arg(read)));
    // And the window kept answering: nothing held it anywhere near as long
    // as a wait on the FIFO would have.
    QVERIFY2(probe.longestGapMs() < fifoReleaseMs / 2,
             qPrintable(QStringLiteral("stalled %1 ms").arg(probe.longestGapMs())));
    QCOMPARE(titlesOf(w.activePlaylist()), onAir);
    QCOMPARE(titlesOf(w.viewedPlaylist()), viewed);
}

OV_TEST_MAIN(MainWindowRefusedPlaylistsTest)
#include "tst_mainwindowrefusedplaylists.moc"
