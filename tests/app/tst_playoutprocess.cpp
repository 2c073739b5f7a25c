#include "AudioFixtures.h"
#include "HeardAudio.h"
#include "SoundServer.h"
#include "TestMain.h"
#include "XDisplay.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include <csignal>

#include <sys/resource.h>

namespace {

// Starts the playout program on the test's X server with these arguments.
void startProgram(QProcess& program, const QString& displayName, const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", displayName);
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.remove("QT_MEDIA_BACKEND");
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    // Started, as by many a desktop session, with a soft limit on open
    // descriptors below the hard one.
    program.setChildProcessModifier([] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max > 256) {
            limit.rlim_cur = 256;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
    program.start(QStringLiteral(OV_PLAYOUT_EXECUTABLE), arguments);
}

// The soft and hard limits on open descriptors of a running process, from
// its /proc/<pid>/limits ("Max open files  <soft>  <hard>  files").
QStringList openFileLimits(qint64 pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : limits.readAll().split('\n')) {
        if (line.startsWith("Max open files"))
            return QString::fromLatin1(line.mid(14)).simplified().split(QLatin1Char(' ')).mid(0, 2);
    }
    return {};
}

}  // namespace

class PlayoutProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void startsShowsItsWindowAndClosesCleanly_data();
    void startsShowsItsWindowAndClosesCleanly();
    void resumesWithTheFilesOfItsCommandLine();
};

void PlayoutProcessTest::startsShowsItsWindowAndClosesCleanly_data()
{
    QTest::addColumn<int>("signalNumber");  // 0: the window's close button
    QTest::newRow("close button") << 0;
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void PlayoutProcessTest::startsShowsItsWindowAndClosesCleanly()
{
    QFETCH(int, signalNumber);
    const QString displayName = qEnvironmentVariable("OV_TEST_DISPLAY");
    if (displayName.isEmpty())
        QFAIL("OV_TEST_DISPLAY is not set: run the tests through scripts/test.sh, which starts Xvfb");

    const QString folder = TestEnvironment::makeFolder("process");
    const QString first = AudioFixtures::tone(folder + "/Artist - One.mp3", 440, 2);
    const QString second = AudioFixtures::tone(folder + "/Artist - Two.ogg", 660, 2);
    QVERIFY(!first.isEmpty() && !second.isEmpty());

    // The settings the program writes on close, in the private folder it
    // inherits from this test.
    const QString settingsFile = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Ondiravox/Ondiravox.conf");
    QFile::remove(settingsFile);

    QProcess program;
    startProgram(program, displayName, {first, second});
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));

    XDisplay display(displayName);
    QVERIFY2(display.isOpen(), qPrintable("cannot open display " + displayName));
    const unsigned long window = display.waitForViewableWindow(QStringLiteral("Ondiravox (1.0.0)"), 20000);
    QVERIFY2(window, "the main window did not appear");

    // It stays up on its own.
    QVERIFY(!program.waitForFinished(2000));
    QCOMPARE(program.state(), QProcess::Running);

    // It took every descriptor the system allows: listeners and remote
    // clients share them with playout.
    const QStringList limits = openFileLimits(program.processId());
    QCOMPARE(limits.size(), 2);
    QCOMPARE(limits.at(0), limits.at(1));

    if (signalNumber == 0)
        QVERIFY(display.requestClose(window));
    else
        QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
    QVERIFY2(program.waitForFinished(15000), "the program did not exit after its window was closed");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    // Closed like the close button: the layout was saved on the way out.
    const QSettings saved(settingsFile, QSettings::IniFormat);
    QVERIFY2(saved.contains(QStringLiteral("geometry")), qPrintable(settingsFile));
    QVERIFY(saved.contains(QStringLiteral("windowState")));
    QCOMPARE(saved.value(QStringLiteral("view/leftTabs")).toStringList(), QStringList({"Library", "Files", "Scheduler"}));
    // The library was closed: its write-ahead log is folded back and gone.
    const QString library = QFileInfo(settingsFile).path() + QStringLiteral("/Ondiravox/library.db");
    QVERIFY(QFile::exists(library));
    QVERIFY2(!QFile::exists(library + QStringLiteral("-wal")), qPrintable(library));
}

// Started with two files and "playback/resumeOnStart" set, the program
// plays the first one on its own: the null output's monitor hears its tone.
void PlayoutProcessTest::resumesWithTheFilesOfItsCommandLine()
{
    const QString displayName = qEnvironmentVariable("OV_TEST_DISPLAY");
    if (displayName.isEmpty())
        QFAIL("OV_TEST_DISPLAY is not set: run the tests through scripts/test.sh, which starts Xvfb");
    QVERIFY2(SoundServer::isAvailable(), "the test sound server is not running");

    const QString folder = TestEnvironment::makeFolder("resume");
    const QString first = AudioFixtures::tone(folder + "/Artist - First.mp3", 440, 4, 0.5);
    const QString second = AudioFixtures::tone(folder + "/Artist - Second.mp3", 880, 4, 0.5);
    QVERIFY(!first.isEmpty() && !second.isEmpty());

    const QString settingsFile = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Ondiravox/Ondiravox.conf");
    QFile::remove(settingsFile);
    {
        QSettings settings(settingsFile, QSettings::IniFormat);
        settings.setValue(QStringLiteral("playback/resumeOnStart"), true);
        settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
        settings.setValue(QStringLiteral("audio/defaultVolume"), 100);
    }

    SoundServer::MonitorRecorder recorder;
    QVERIFY(recorder.start());
    QProcess program;
    startProgram(program, displayName, {first, second});
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));

    XDisplay display(displayName);
    QVERIFY2(display.isOpen(), qPrintable("cannot open display " + displayName));
    // Wait serving this process's events: the recording reads its pipe from them.
    unsigned long window = 0;
    // A hang guard: the window shows within three seconds on two busy cores.
    QTRY_VERIFY_WITH_TIMEOUT((window = display.findViewableWindow(QStringLiteral("Ondiravox (1.0.0)"))) != 0, 30000);
    QVERIFY2(window, "the main window did not appear");
    // The first file lasts 4 s; a second of it is enough, however long a
    // busy machine takes to start playing it.
    QTRY_VERIFY_WITH_TIMEOUT(HeardAudio::loudMs(recorder.heardSoFar()) >= 1000, 60000);
    const QByteArray heard = recorder.stop();

    QVERIFY(display.requestClose(window));
    QVERIFY2(program.waitForFinished(15000), "the program did not exit after its window was closed");
    QCOMPARE(program.exitCode(), 0);

    QVERIFY2(HeardAudio::loudMs(heard) >= 1000, qPrintable(QString::number(HeardAudio::loudMs(heard))));
    const double pitch = HeardAudio::firstToneHz(heard);
    QVERIFY2(pitch > 400 && pitch < 480, qPrintable(QString::number(pitch)));  // the first file, 440 Hz
}

OV_TEST_MAIN(PlayoutProcessTest)
#include "tst_playoutprocess.moc"
