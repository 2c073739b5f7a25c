// The program's own client of the sound server, as the program starts it:
// made once, its loop thread running at once. Each start is a process of
// its own (the client is made once per process), many of them, since what
// goes wrong at a start goes wrong only now and then.

#include "PulseClient.h"
#include "TestMain.h"

#include <QProcess>

namespace {

const char* childVariable = "OV_PULSE_CLIENT_CHILD";

// 150 starts in rows of 30: each row is timed on its own, so a slow machine
// does not run one test function past the test library's time limit.
constexpr int starts = 150;
constexpr int startsPerRow = 30;

}  // namespace

class PulseClientTest : public QObject
{
    Q_OBJECT

private slots:
    void everyStartOfTheClientLivesOn_data();
    void everyStartOfTheClientLivesOn();
    void startOnce();
};

void PulseClientTest::everyStartOfTheClientLivesOn_data()
{
    QTest::addColumn<int>("first");
    for (int first = 0; first < starts; first += startsPerRow)
        QTest::addRow("starts %d to %d", first + 1, first + startsPerRow) << first;
}

// The client's loop thread takes up its first work while the client is
// still being made; a start that raced with it ended the program
// ("Assertion '!e->dead' failed" in the sound system's library).
void PulseClientTest::everyStartOfTheClientLivesOn()
{
    if (qEnvironmentVariableIsSet(childVariable))
        QSKIP("only in the parent");
    QFETCH(int, first);
    int crashed = 0;
    for (int i = first; i < first + startsPerRow; ++i) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("startOnce")});
        QVERIFY(child.waitForFinished(30000));
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            ++crashed;
            qInfo("start %d: %s", i, child.readAll().right(300).constData());
        }
    }
    QCOMPARE(crashed, 0);
}

void PulseClientTest::startOnce()
{
    if (!qEnvironmentVariableIsSet(childVariable))
        QSKIP("only in a child");
    QVERIFY(PulseClient::shared() != nullptr);
}

OV_TEST_MAIN(PulseClientTest)
#include "tst_pulseclient.moc"
