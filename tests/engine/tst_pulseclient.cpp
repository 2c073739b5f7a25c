// The program's own client of the sound server, as the program starts it:
// made once, its loop thread running at once. Each start is a process of
// its own (pulse_client_start: the client is made once per process), many
// of them, since what goes wrong at a start goes wrong only now and then.

#include "TestMain.h"

#include <QProcess>

namespace {

// 150 starts in rows of 30, so that a row that goes wrong is told apart
// and the other rows still run.
constexpr int starts = 150;
constexpr int startsPerRow = 30;
// A start takes a tenth of a second of the processor, under a second on two
// cores busy with other work: a hang guard of more than ten times that.
constexpr int startHangGuardMs = 20000;

}  // namespace

class PulseClientTest : public QObject
{
    Q_OBJECT

private slots:
    void everyStartOfTheClientLivesOn_data();
    void everyStartOfTheClientLivesOn();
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
    QFETCH(int, first);
    int crashed = 0;
    for (int i = first; i < first + startsPerRow; ++i) {
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral(OV_PULSE_CLIENT_START), {});
        QVERIFY2(child.waitForFinished(startHangGuardMs), qPrintable(child.errorString()));
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            ++crashed;
            qInfo("start %d: %s", i, child.readAll().right(300).constData());
        }
    }
    QCOMPARE(crashed, 0);
}

OV_TEST_MAIN(PulseClientTest)
#include "tst_pulseclient.moc"
