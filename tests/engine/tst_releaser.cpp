#include "AirMixer.h"
#include "AirStream.h"
#include "AirThreadWatch.h"
#include "MixerRig.h"
#include "Releaser.h"
#include "TestMain.h"

#include <QTest>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using MixerRig::blockFrames;
using MixerRig::Rig;

// A hang guard: nothing here waits for more than a thread to be scheduled.
constexpr auto hangGuard = std::chrono::seconds(10);

std::string currentThreadName()
{
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Holds up the thread that reaches it until the test opens it.
class Gate
{
public:
    // On the thread to hold up.
    void holdHere()
    {
        std::unique_lock lock(m_mutex);
        m_heldOn = currentThreadName();
        m_changed.notify_all();
        m_changed.wait_for(lock, hangGuard, [this] { return m_open; });
    }
    // The name of the thread held up, once one is (empty if none came).
    std::string waitUntilHeld()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, hangGuard, [this] { return !m_heldOn.empty(); });
        return m_heldOn;
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_heldOn;
    bool m_open = false;
};

// Which probe was freed on which thread, in the order they were.
class FreeLog
{
public:
    struct Freed
    {
        int number = 0;
        std::string thread;
    };

    void add(int number)
    {
        std::lock_guard lock(m_mutex);
        m_freed.push_back({number, currentThreadName()});
    }
    std::vector<Freed> freed()
    {
        std::lock_guard lock(m_mutex);
        return m_freed;
    }
    std::size_t count() { return freed().size(); }

private:
    std::mutex m_mutex;
    std::vector<Freed> m_freed;
};

// Memory of the test's thread, which notes where it is freed; one made
// with a gate holds up the thread that frees it.
struct Probe
{
    int number = 0;
    FreeLog* log = nullptr;
    Gate* gate = nullptr;

    ~Probe()
    {
        if (gate)
            gate->holdHere();
        log->add(number);
    }
};

// What the releaser is handed: empty, it holds nothing.
struct Item
{
    std::unique_ptr<Probe> probe;
};

Item itemOf(int number, FreeLog* log, Gate* gate = nullptr)
{
    Item item{std::make_unique<Probe>()};
    item.probe->number = number;
    item.probe->log = log;
    item.probe->gate = gate;
    return item;
}

// The numbers freed, in order, and the threads that freed them.
QString numbersOf(const std::vector<FreeLog::Freed>& freed)
{
    QStringList numbers;
    for (const FreeLog::Freed& one : freed)
        numbers << QString::number(one.number);
    return numbers.join(QLatin1Char(' '));
}

QStringList threadsOf(const std::vector<FreeLog::Freed>& freed)
{
    QStringList threads;
    for (const FreeLog::Freed& one : freed) {
        if (!threads.contains(QString::fromStdString(one.thread)))
            threads << QString::fromStdString(one.thread);
    }
    return threads;
}

QString rangeText(int from, int to)
{
    QStringList numbers;
    for (int number = from; number < to; ++number)
        numbers << QString::number(number);
    return numbers.join(QLatin1Char(' '));
}

}  // namespace

// What a real-time thread has finished with goes to a thread of its own to
// be freed there: in order, whatever the room, never on the thread that
// hands it over; a full room refuses more and says when it has room again,
// and nothing handed over is ever lost, down to the air's last command.
class ReleaserTest : public QObject
{
    Q_OBJECT

private slots:
    void whatIsHandedOverIsFreedOnTheReleasingThreadInOrder();
    void aFullRoomRefusesAndSaysWhenThereIsRoomAgain();
    void stoppingFreesEverythingHandedOver();
    void theAirsCommandsWaitForRoomAndAllRunInOrder();
    void theAirsLastCommandsRunWhenItsStreamCloses();
};

// Many more items than the room holds, handed over as fast as there is
// room: each is freed on the releasing thread, in the order handed over,
// and the handing thread is left with empty items only.
void ReleaserTest::whatIsHandedOverIsFreedOnTheReleasingThreadInOrder()
{
    constexpr int count = 500;
    FreeLog log;
    Releaser<Item> releaser(16, "TestReleaser");
    for (int number = 0; number < count; ++number) {
        Item item = itemOf(number, &log);
        while (!releaser.handOver(item))
            std::this_thread::yield();
        QVERIFY(!item.probe);
    }
    QTRY_COMPARE(log.count(), std::size_t(count));
    QCOMPARE(threadsOf(log.freed()), QStringList{QStringLiteral("TestReleaser")});
    QCOMPARE(numbersOf(log.freed()), rangeText(0, count));
}

// The releasing thread held up (the first item's freeing waits at a gate):
// the room fills, the next item is refused and stays with the caller, and
// once the thread goes on it says that there is room again.
void ReleaserTest::aFullRoomRefusesAndSaysWhenThereIsRoomAgain()
{
    constexpr int room = 4;
    FreeLog log;
    Gate gate;
    std::atomic<int> roomMade{0};
    Releaser<Item> releaser(room, "TestReleaser", [&roomMade] { ++roomMade; });
    Item holding = itemOf(0, &log, &gate);
    QVERIFY(releaser.handOver(holding));
    QCOMPARE(gate.waitUntilHeld(), std::string("TestReleaser"));

    for (int number = 1; number <= room; ++number) {
        Item item = itemOf(number, &log);
        QVERIFY(releaser.handOver(item));
    }
    QCOMPARE(releaser.freeRoom(), std::size_t(0));
    Item refused = itemOf(room + 1, &log);
    QVERIFY(!releaser.handOver(refused));
    QVERIFY(refused.probe);
    releaser.tellWhenRoomIsMade();
    QCOMPARE(roomMade.load(), 0);
    QCOMPARE(log.count(), std::size_t(0));

    gate.open();
    QTRY_COMPARE(roomMade.load(), 1);
    QCOMPARE(releaser.freeRoom(), std::size_t(room));
    QVERIFY(releaser.handOver(refused));
    QTRY_COMPARE(log.count(), std::size_t(room + 2));
    QCOMPARE(numbersOf(log.freed()), rangeText(0, room + 2));
    QCOMPARE(threadsOf(log.freed()), QStringList{QStringLiteral("TestReleaser")});
}

// Stopping waits until everything handed over is freed, even behind a
// releasing thread that is held up; what is handed over after that is
// freed with the releaser, on the thread that ends it.
void ReleaserTest::stoppingFreesEverythingHandedOver()
{
    FreeLog log;
    Gate gate;
    auto releaser = std::make_unique<Releaser<Item>>(8, "TestReleaser");
    Item holding = itemOf(0, &log, &gate);
    QVERIFY(releaser->handOver(holding));
    QCOMPARE(gate.waitUntilHeld(), std::string("TestReleaser"));
    for (int number = 1; number <= 5; ++number) {
        Item item = itemOf(number, &log);
        QVERIFY(releaser->handOver(item));
    }
    std::thread opener([&gate] { gate.open(); });
    releaser->stop();
    opener.join();
    QCOMPARE(numbersOf(log.freed()), rangeText(0, 6));
    QCOMPARE(threadsOf(log.freed()), QStringList{QStringLiteral("TestReleaser")});

    for (int number = 6; number <= 7; ++number) {
        Item item = itemOf(number, &log);
        QVERIFY(releaser->handOver(item));
    }
    releaser.reset();
    QCOMPARE(numbersOf(log.freed()), rangeText(0, 8));
    QCOMPARE(log.freed().back().thread, currentThreadName());
}

// The mixer's releaser held up (the first command's memory waits at a gate
// as it is freed): the air runs commands while the releaser has room for
// what they may let go of, then leaves the rest waiting, allocating and
// freeing nothing meanwhile. Once the releaser goes on, it wakes the air
// (no block is taken meanwhile), and every command runs, in order, and is
// freed there.
void ReleaserTest::theAirsCommandsWaitForRoomAndAllRunInOrder()
{
    Rig rig;
    Gate gate;
    auto holdsTheReleaser = std::shared_ptr<Gate>(&gate, [](Gate* gate) { gate->holdHere(); });
    rig.mixer.post([holdsTheReleaser](AirMixer*) {});
    holdsTheReleaser.reset();
    rig.mixer.runCommands();
    QCOMPARE(gate.waitUntilHeld(), std::string("AirReleaser"));

    // Far more commands than the releaser's room holds, each with memory
    // of the posting thread.
    constexpr int count = 3000;
    struct Ran
    {
        int count = 0;
        bool inOrder = true;
    } ran;
    const auto token = std::make_shared<int>(0);
    for (int index = 0; index < count; ++index) {
        rig.mixer.post([&ran, index, token](AirMixer*) {
            ran.inOrder = ran.inOrder && ran.count == index;
            ++ran.count;
        });
    }

    AirThreadWatch::reset();
    for (int block = 0; block < 100; ++block) {
        AirThreadWatch::watchThisThread();
        rig.mixer.take(0, rig.block, blockFrames, 0);
        AirThreadWatch::stopWatchingThisThread();
    }
    const AirThreadWatch::Counts counts = AirThreadWatch::counts();
    if (counts.allocations + counts.frees > 0)
        AirThreadWatch::printWhereCounted();
    QCOMPARE(counts.allocations, 0);
    QCOMPARE(counts.frees, 0);
    qInfo("the air ran %d of %d commands while its releaser was held up", ran.count, count);
    QVERIFY(ran.count > 0);
    QVERIFY(ran.count < count);
    QVERIFY(ran.inOrder);
    // The posts' wake-ups, seen by the air's event loop, find no room
    // either: from now on only the releaser can wake the air.
    const int ranWhileHeld = ran.count;
    QTest::qWait(100);
    QCOMPARE(ran.count, ranWhileHeld);

    gate.open();
    QTRY_COMPARE(ran.count, count);
    QVERIFY(ran.inOrder);
    QTRY_COMPARE(token.use_count(), 1L);
}

// The engine's stream closes while the air's releaser is held up and
// commands wait for its room: every command still runs, in order, before
// the mixer goes, the last one too (a final stop, say). Here the last one
// lets the releaser go on, so a stream that closed without it would wait
// for the releaser until its own hang guard gave up on the air thread.
void ReleaserTest::theAirsLastCommandsRunWhenItsStreamCloses()
{
    // Shared with the commands, which a stream that gives up on the air
    // thread leaves behind there.
    struct Ran
    {
        std::atomic<int> count{0};
        std::atomic<bool> inOrder{true};
    };
    const auto ran = std::make_shared<Ran>();
    const auto gate = std::make_shared<Gate>();
    constexpr int count = 3000;
    {
        AirStream stream;
        // The command alone holds what holds up whoever frees it: the air
        // may run it at once.
        stream.send([holdsTheReleaser = std::shared_ptr<Gate>(gate.get(), [gate](Gate*) { gate->holdHere(); })](
                        AirMixer*) {});
        QCOMPARE(gate->waitUntilHeld(), std::string("AirReleaser"));
        // Far more commands than the releaser's room holds.
        for (int index = 0; index < count; ++index) {
            stream.send([ran, index](AirMixer*) {
                ran->inOrder = ran->inOrder && ran->count == index;
                ++ran->count;
            });
        }
        stream.send([gate](AirMixer*) { gate->open(); });
    }
    gate->open();
    QCOMPARE(ran->count.load(), count);
    QVERIFY(ran->inOrder);
}

OV_TEST_MAIN(ReleaserTest)
#include "tst_releaser.moc"
