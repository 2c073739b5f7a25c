#include "AirThreadWatch.h"
#include "AudioThreadPriority.h"
#include "DecoderPool.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sched.h>
#include <sys/resource.h>

#include <memory>
#include <thread>

namespace {

// A hang guard: a decoder names and lowers itself as soon as its thread runs.
constexpr int startGuardMs = 10000;

// This process's threads that carry `name`.
QList<pid_t> threadsNamed(const QByteArray& name)
{
    QList<pid_t> threads;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            threads << pid_t(task.toInt());
    }
    return threads;
}

bool runsOrdinaryAtNiceZero(pid_t tid)
{
    return (::sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK) == SCHED_OTHER
           && ::getpriority(PRIO_PROCESS, id_t(tid)) == 0;
}

DecoderThread::Callbacks noCallbacks(const DecoderThread* const*)
{
    return {};
}

}  // namespace

// The air mixer's decoders: all made with the pool, on the thread that
// makes it, and run ordinary whatever that thread is; the air only takes
// them and gives them back.
class DecoderPoolTest : public QObject
{
    Q_OBJECT

private slots:
    void anEmptyPoolStartsNoThread();
    void decodersRunOrdinaryWhateverMadeThem_data();
    void decodersRunOrdinaryWhateverMadeThem();
};

// With every decoder lent out, one more asked for on the air comes back
// null: no thread is started and nothing is allocated for it there and
// then. One given back is lent again.
void DecoderPoolTest::anEmptyPoolStartsNoThread()
{
    DecoderPool pool(2, noCallbacks);
    DecoderThread* first = pool.acquire();
    DecoderThread* second = pool.acquire();
    QVERIFY(first && second && first != second);
    QTRY_COMPARE_WITH_TIMEOUT(threadsNamed("AirDecoder").size(), 2, startGuardMs);

    AirThreadWatch::reset();
    AirThreadWatch::watchThisThread();
    DecoderThread* none = pool.acquire();
    AirThreadWatch::stopWatchingThisThread();
    const AirThreadWatch::Counts counts = AirThreadWatch::counts();
    QCOMPARE(counts.threadStarts, 0);
    QCOMPARE(counts.allocations, 0);
    QCOMPARE(none, nullptr);
    QCOMPARE(threadsNamed("AirDecoder").size(), 2);

    pool.release(second);
    QCOMPARE(pool.acquire(), second);
    QCOMPARE(pool.acquire(), nullptr);
}

void DecoderPoolTest::decodersRunOrdinaryWhateverMadeThem_data()
{
    QTest::addColumn<bool>("realTime");  // else raised in the ordinary class

    QTest::newRow("made by a real-time thread") << true;
    QTest::newRow("made by a raised thread") << false;
}

// A thread inherits the class and nice value of the thread that starts it:
// decoders made by a real-time or raised thread lower themselves to the
// ordinary class at nice 0 all the same, so that their bursts of decoding
// never hold up the threads that feed the sound card.
void DecoderPoolTest::decodersRunOrdinaryWhateverMadeThem()
{
    QFETCH(bool, realTime);

    bool raised = false;
    std::unique_ptr<DecoderPool> pool;
    std::thread maker([&] {
        raised = realTime ? AudioThreadPriority::raiseCurrentThread() == AudioThreadPriority::Level::RealTime
                          : ::setpriority(PRIO_PROCESS, 0, -10) == 0;
        if (raised)
            pool = std::make_unique<DecoderPool>(2, noCallbacks);
    });
    maker.join();
    if (!raised)
        QSKIP("the system allows this test no such raise");

    QTRY_COMPARE_WITH_TIMEOUT(threadsNamed("AirDecoder").size(), 2, startGuardMs);
    for (const pid_t tid : threadsNamed("AirDecoder"))
        QTRY_VERIFY_WITH_TIMEOUT(runsOrdinaryAtNiceZero(tid), startGuardMs);
}

OV_TEST_MAIN(DecoderPoolTest)
#include "tst_decoderpool.moc"
