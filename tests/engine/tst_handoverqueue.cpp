// The queue that hands items to the air thread: what several threads push
// arrives in order, and a pusher never grows the queue's room while it holds
// the lock the air takes.

#include "HandOverQueue.h"
#include "TestMain.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A hang guard: nothing here waits for more than a thread to be scheduled.
constexpr auto hangGuard = std::chrono::seconds(10);

class Posted;

// Watches the items one pushing thread frees: it holds that thread up where
// it frees a given item, and at the next free after that looks whether
// another thread can take the queue's lock meanwhile.
class FreeWatch
{
public:
    explicit FreeWatch(HandOverQueue<Posted>* queue) : m_queue(queue) {}
    ~FreeWatch()
    {
        if (m_prober.joinable())
            m_prober.join();
    }

    // From the test: the thread to watch, and the item at whose free it is
    // held up.
    void watch(std::thread::id pusher, int holdAt)
    {
        std::lock_guard lock(m_mutex);
        m_pusher = pusher;
        m_holdAt = holdAt;
    }
    // Whether the pusher is held up, once it is (false if it never came).
    bool waitUntilHeld()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, hangGuard, [this] { return m_held; });
    }
    // Lets the held pusher go on; its next free is probed.
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_probeNext = true;
        m_released = true;
        m_changed.notify_all();
    }
    // Whether another thread took the queue's lock while the pusher freed
    // its next item after the hold; whether that free came at all.
    bool lockWasFree() const { return m_lockWasFreeMeanwhile.load(); }
    bool probed() const { return m_probed.load(); }

    // On whichever thread frees a watched item.
    void freed(int number)
    {
        std::unique_lock lock(m_mutex);
        if (std::this_thread::get_id() != m_pusher)
            return;
        if (number == m_holdAt && !m_released) {
            m_held = true;
            m_changed.notify_all();
            m_changed.wait_for(lock, hangGuard, [this] { return m_released; });
            return;
        }
        if (!std::exchange(m_probeNext, false))
            return;
        // Another thread takes the lock (and nothing else) meanwhile, as the
        // air does for its commands. A pusher that holds the lock while it
        // frees keeps it waiting until this free is over.
        m_prober = std::thread([this] {
            std::vector<Posted> none;
            m_queue->takeUpTo(none, 0);
            std::lock_guard lock(m_mutex);
            m_lockWasFree = true;
            m_changed.notify_all();
        });
        m_lockWasFreeMeanwhile = m_changed.wait_for(lock, hangGuard, [this] { return m_lockWasFree.load(); });
        m_probed = true;
    }

private:
    HandOverQueue<Posted>* m_queue;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread::id m_pusher;
    int m_holdAt = -1;
    bool m_held = false;
    bool m_released = false;
    bool m_probeNext = false;
    std::atomic_bool m_lockWasFree{false};
    std::atomic_bool m_lockWasFreeMeanwhile{false};
    std::atomic_bool m_probed{false};
    std::thread m_prober;
};

// An item that tells the watch when it is freed (a moved-from one too, as
// the queue's old room frees them).
class Posted
{
public:
    Posted() = default;
    Posted(int number, FreeWatch* watch) : m_number(number), m_watch(watch) {}
    Posted(Posted&& other) noexcept : m_number(other.m_number), m_watch(other.m_watch) {}
    Posted& operator=(Posted&& other) noexcept
    {
        m_number = other.m_number;
        m_watch = other.m_watch;
        return *this;
    }
    ~Posted()
    {
        if (m_watch)
            m_watch->freed(m_number);
    }
    int number() const { return m_number; }

private:
    int m_number = -1;
    FreeWatch* m_watch = nullptr;
};

// The numbers of what the queue holds, taken out in order.
std::vector<int> takeAll(HandOverQueue<Posted>& queue, std::size_t most)
{
    std::vector<Posted> taken;
    taken.reserve(most);
    queue.takeUpTo(taken, most);
    std::vector<int> numbers;
    for (const Posted& item : taken)
        numbers.push_back(item.number());
    return numbers;
}

}  // namespace

class HandOverQueueTest : public QObject
{
    Q_OBJECT

private slots:
    void whatSeveralThreadsPushArrivesEachInOrder();
    void aPushNeverGrowsTheRoomUnderTheLock();
};

// Four threads push at once, far beyond the room reserved: everything
// arrives, each thread's items in the order it pushed them.
void HandOverQueueTest::whatSeveralThreadsPushArrivesEachInOrder()
{
    constexpr int threads = 4;
    constexpr int each = 5000;
    HandOverQueue<Posted> queue;
    queue.reserve(16);
    std::vector<std::thread> pushers;
    for (int thread = 0; thread < threads; ++thread) {
        pushers.emplace_back([&queue, thread] {
            for (int index = 0; index < each; ++index)
                queue.push(Posted(thread * each + index, nullptr));
        });
    }
    for (std::thread& pusher : pushers)
        pusher.join();

    const std::vector<int> numbers = takeAll(queue, threads * each);
    QCOMPARE(int(numbers.size()), threads * each);
    std::vector<int> next(threads);
    for (int number : numbers) {
        const int thread = number / each;
        QCOMPARE(number % each, next[size_t(thread)]);
        ++next[size_t(thread)];
    }
}

// Two threads push at once. The first finds the room full and grows it,
// and is held up as it frees the old room (the lock let go); the other
// fills the new room meanwhile. When the first goes on, the room it made
// for its item is full again: it grows it once more, again with the lock
// let go, so another thread that takes the lock meanwhile (the air) gets
// it while the old room is freed. The room is 16 items at first and
// doubles as it grows.
void HandOverQueueTest::aPushNeverGrowsTheRoomUnderTheLock()
{
    constexpr int firstRoom = 16;
    HandOverQueue<Posted> queue;
    FreeWatch watch(&queue);
    queue.reserve(firstRoom);
    for (int number = 0; number < firstRoom; ++number)
        queue.push(Posted(number, &watch));

    // Held where the old room's last item is freed.
    std::thread first([&queue, &watch] {
        watch.watch(std::this_thread::get_id(), firstRoom - 1);
        queue.push(Posted(1000, &watch));
    });
    const bool held = watch.waitUntilHeld();
    for (int number = 100; number < 100 + firstRoom && held; ++number)
        queue.push(Posted(number, &watch));
    watch.release();
    first.join();

    QVERIFY2(held, "the first push did not grow the room");
    QVERIFY2(watch.probed(), "the first push freed nothing after it went on");
    QVERIFY2(watch.lockWasFree(), "a push freed the queue's old room while holding its lock: "
                                  "it grew the room under the lock, where the air waits for it");
    std::vector<int> expected;
    for (int number = 0; number < firstRoom; ++number)
        expected.push_back(number);
    for (int number = 100; number < 100 + firstRoom; ++number)
        expected.push_back(number);
    expected.push_back(1000);
    QCOMPARE(takeAll(queue, expected.size()), expected);
}

OV_TEST_MAIN(HandOverQueueTest)
#include "tst_handoverqueue.moc"
