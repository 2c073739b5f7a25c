#include "TestMain.h"
#include "system/TerminationSignals.h"

#include <QSignalSpy>

#include <cerrno>
#include <csignal>

// The signals are raised in this process: its handlers must take them, or
// the test ends at the first one.
class TerminationSignalsTest : public QObject
{
    Q_OBJECT

private slots:
    void signalsWaitUntilDeliveryIsOn();
    void aBurstNeitherBlocksNorChangesErrno();
};

// While the window is built a signal waits; while it is torn down it is
// held for good. The process lives through both.
void TerminationSignalsTest::signalsWaitUntilDeliveryIsOn()
{
    TerminationSignals termination;
    QVERIFY(termination.isInstalled());
    QSignalSpy requested(&termination, &TerminationSignals::terminationRequested);

    QCOMPARE(::raise(SIGTERM), 0);
    QTest::qWait(200);
    QCOMPARE(requested.size(), 0);

    termination.setDelivering(true);
    QTRY_COMPARE(requested.size(), 1);
    QCOMPARE(requested.first().first().toInt(), int(SIGTERM));
    QCOMPARE(::raise(SIGINT), 0);
    QTRY_COMPARE(requested.size(), 2);
    QCOMPARE(requested.last().first().toInt(), int(SIGINT));

    termination.setDelivering(false);
    QCOMPARE(::raise(SIGINT), 0);
    QTest::qWait(200);
    QCOMPARE(requested.size(), 2);
}

// Signals that come faster than the event loop reads them (or while nothing
// reads at all) fill the socket: the handler must neither block then nor
// leave its own errno behind in the code it interrupted.
void TerminationSignalsTest::aBurstNeitherBlocksNorChangesErrno()
{
    TerminationSignals termination;
    QSignalSpy requested(&termination, &TerminationSignals::terminationRequested);
    for (int i = 0; i < 5000; ++i) {
        errno = EDOM;
        ::raise(SIGTERM);
        if (errno != EDOM)
            QFAIL(qPrintable(QStringLiteral("errno was %1 after signal %2").arg(errno).arg(i + 1)));
    }
    termination.setDelivering(true);
    QTRY_VERIFY(!requested.isEmpty());
    QCOMPARE(requested.first().first().toInt(), int(SIGTERM));
}

OV_TEST_MAIN(TerminationSignalsTest)
#include "tst_terminationsignals.moc"
