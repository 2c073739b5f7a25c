#include "AudioFixtures.h"
#include "LibraryTestDatabase.h"
#include "MusicLibrary.h"
#include "TestMain.h"
#include "XDisplay.h"

#include <QProcess>

using namespace LibraryTestDatabase;

namespace {

const QString managerTitle = QStringLiteral("Ondiravox \u2014 Library Manager");


// One of the two programs under the test's X server, on a given
// configuration folder, with the multimedia back-end left to the program.
class Program
{
public:
    Program(const QString& executable, const QString& config, const QStringList& arguments = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("OV_TEST_DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        environment.remove(QStringLiteral("QT_MEDIA_BACKEND"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(executable, arguments);
        if (!process.waitForStarted(10000))
            qWarning("%s did not start: %s", qPrintable(executable), qPrintable(process.errorString()));
    }

    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Ends the program through its window's close button.
    bool closeThrough(XDisplay& display, unsigned long window)
    {
        return display.requestClose(window) && process.waitForFinished(15000)
               && process.exitStatus() == QProcess::NormalExit;
    }

    QString errors() { return QString::fromLocal8Bit(process.readAllStandardError()); }

    QProcess process;
};

}  // namespace

class LibraryManagerProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sharesTheDatabaseWithThePlayoutProgram();
    void opensWithoutADatabase();
};

void LibraryManagerProcessTest::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("OV_TEST_DISPLAY"))
        QFAIL("OV_TEST_DISPLAY is not set: run the tests through scripts/test.sh, which starts Xvfb");
}

void LibraryManagerProcessTest::sharesTheDatabaseWithThePlayoutProgram()
{
    const QString config = startFresh(QStringLiteral("shared"));
    const QString tone = AudioFixtures::tone(TestEnvironment::makeFolder("audio") + "/Band - Tune.mp3", 440, 3);
    QVERIFY(!tone.isEmpty());
    XDisplay display(qEnvironmentVariable("OV_TEST_DISPLAY"));
    QVERIFY(display.isOpen());

    Program playout(QStringLiteral(OV_PLAYOUT_EXECUTABLE), config);
    const unsigned long playoutWindow = display.waitForViewableWindow(QStringLiteral("Ondiravox (1.0.0)"), 60000);
    QVERIFY2(playoutWindow, "the playout program's window did not appear");

    // A track without a length, in the library the manager opens first.
    QVERIFY(MusicLibrary::initialize());
    MusicLibrary station;
    station.open(QStringLiteral("Station"));
    QVERIFY(station.addTrack(Track::fromPath(tone)));

    Program manager(QStringLiteral(OV_LIBRARY_MANAGER_EXECUTABLE), config, {tone, QStringLiteral("http://x.example/s")});
    const unsigned long managerWindow = display.waitForViewableWindow(managerTitle, 60000);
    QVERIFY2(managerWindow, "the library manager's window did not appear");
    QCOMPARE(display.windowSize(managerWindow), QSize(960, 620));

    // The manager's duration scanner reads the MP3 (so it picked a back-end
    // that can) and stores its length where the playout program reads it.
    QTRY_VERIFY_WITH_TIMEOUT(
        scalar(QStringLiteral("SELECT duration_ms FROM tracks WHERE library='Station'")).toLongLong() >= 2900, 30000);
    // The files named on its command line were not added anywhere.
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM tracks")).toInt(), 1);
    QCOMPARE(MusicLibrary::libraryNames(), QStringList{"Station"});

    // Both stay up side by side and end cleanly.
    QCOMPARE(playout.process.state(), QProcess::Running);
    QVERIFY2(manager.closeThrough(display, managerWindow), "the library manager did not end on close");
    QCOMPARE(manager.process.exitCode(), 0);
    QVERIFY2(playout.closeThrough(display, playoutWindow), "the playout program did not end on close");
    QCOMPARE(playout.process.exitCode(), 0);
    const QString errors = manager.errors() + playout.errors();
    QVERIFY2(!errors.contains(QStringLiteral("locked"), Qt::CaseInsensitive), qPrintable(errors));
}

void LibraryManagerProcessTest::opensWithoutADatabase()
{
    // A configuration "folder" that is a file: the database cannot be made.
    const QString blocked = TestEnvironment::makeFolder(QStringLiteral("blocked")) + QStringLiteral("/not-a-folder");
    QFile file(blocked);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    XDisplay display(qEnvironmentVariable("OV_TEST_DISPLAY"));
    QVERIFY(display.isOpen());
    Program manager(QStringLiteral(OV_LIBRARY_MANAGER_EXECUTABLE), blocked);
    const unsigned long window = display.waitForViewableWindow(managerTitle, 60000);
    QVERIFY2(window, "the window did not appear without a database");
    QCOMPARE(display.windowSize(window), QSize(960, 620));
    QVERIFY(manager.closeThrough(display, window));
    QCOMPARE(manager.process.exitCode(), 0);
    QVERIFY(manager.errors().contains(QStringLiteral("Library database: cannot open")));
}

OV_TEST_MAIN(LibraryManagerProcessTest)
#include "tst_librarymanagerprocess.moc"
