#include "InternalMixFeed.h"
#include "TestMain.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Samples whose value is their own running number (below 2^22, where a
// float holds every whole number), so a reader sees what was kept, lost,
// torn or reordered.
constexpr qint64 countingWrap = qint64(1) << 22;

struct CountingWriter
{
    qint64 next = 0;
    std::vector<float> block;

    void write(InternalMixFeed& feed, qint64 frames, int rate, int channels)
    {
        block.resize(size_t(frames * channels));
        for (float& sample : block)
            sample = float(next++ % countingWrap);
        feed.write(block.data(), frames, rate, channels);
    }
};

// What a reader took: the samples' running numbers checked as they come.
struct CountingReader
{
    explicit CountingReader(std::shared_ptr<const InternalMixFeed> feed) : reader(std::move(feed)) {}

    InternalMixReader reader;
    qint64 expected = -1;   // the running number the next sample should have
    qint64 received = 0;    // samples
    qint64 skipped = 0;     // samples missing between blocks
    qint64 torn = 0;        // samples out of order inside a block
    QList<int> rates;       // each format change
    qint64 lostMs = 0;

    bool takeOne()
    {
        const QAudioBuffer block = reader.next();
        if (!block.isValid())
            return false;
        const auto* samples = block.constData<float>();
        const qint64 count = qint64(block.sampleCount());
        const qint64 first = qint64(samples[0]);
        if (expected >= 0 && first != expected)
            skipped += (first - expected + countingWrap) % countingWrap;
        for (qint64 i = 1; i < count; ++i) {
            if (qint64(samples[i]) != (first + i) % countingWrap)
                ++torn;
        }
        expected = (first + count) % countingWrap;
        received += count;
        if (rates.isEmpty() || rates.last() != block.format().sampleRate())
            rates << block.format().sampleRate();
        lostMs += reader.takeLostMs();
        return true;
    }

    void takeAll()
    {
        while (takeOne()) {
        }
    }
};

}  // namespace

// The hand-over of the internal mix from the audio threads to the stream
// outputs: in order and whole for readers that keep up, with what was lost
// told (and nothing torn) for readers that fall behind.
class InternalMixFeedTest : public QObject
{
    Q_OBJECT

private slots:
    void readersThatKeepUpGetEverythingInOrder();
    void aReaderThatFallsBehindLosesTheOldestAndIsTold();
    void aReaderStartsWithWhatComesAfterIt();
    void aWriterFollowsTheOneThatHoldsTheFeed();
};

// A writer at twice real time in 10 ms blocks, changing format midway, and
// two readers on threads of their own that poll every few milliseconds.
void InternalMixFeedTest::readersThatKeepUpGetEverythingInOrder()
{
    auto feed = std::make_shared<InternalMixFeed>();
    std::atomic_bool writing{true};
    CountingReader first(feed);
    CountingReader second(feed);
    const auto readWhileWriting = [&writing](CountingReader& reader) {
        while (writing.load()) {
            reader.takeAll();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        reader.takeAll();
    };
    std::thread firstThread(readWhileWriting, std::ref(first));
    std::thread secondThread(readWhileWriting, std::ref(second));

    CountingWriter writer;
    for (int block = 0; block < 200; ++block) {
        const int rate = block < 100 ? 44100 : 48000;
        writer.write(*feed, rate / 100, rate, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    writing = false;
    firstThread.join();
    secondThread.join();

    for (const CountingReader* reader : {&first, &second}) {
        QCOMPARE(reader->received, writer.next);
        QCOMPARE(reader->skipped, 0);
        QCOMPARE(reader->torn, 0);
        QCOMPARE(reader->lostMs, 0);
        QCOMPARE(reader->rates, (QList<int>{44100, 48000}));
    }
}

// Fifteen seconds written while the reader looks away: it gets the last
// ten, whole, and hears that about five were lost. A reader that is lapped
// while it reads gets whole blocks only.
void InternalMixFeedTest::aReaderThatFallsBehindLosesTheOldestAndIsTold()
{
    auto feed = std::make_shared<InternalMixFeed>();
    CountingReader behind(feed);
    CountingWriter writer;
    for (int block = 0; block < 1500; ++block)
        writer.write(*feed, 480, 48000, 2);
    behind.takeAll();
    QCOMPARE(behind.torn, 0);
    QCOMPARE(behind.expected, writer.next % countingWrap);
    QCOMPARE(behind.received, InternalMixFeed::sampleCapacity);
    // Nothing was lost between the blocks it got; what it missed came before.
    QCOMPARE(behind.skipped, 0);

    // Now a slow reader beside a writer that laps it again and again, on a
    // thread of its own: this one lets go of the feed first.
    CountingReader lapped(feed);
    writer.write(*feed, 480, 48000, 2);
    QVERIFY(lapped.takeOne());
    feed->letGo();
    std::atomic_bool writing{true};
    std::thread writerThread([&] {
        for (int block = 1; block < 6000; ++block)
            writer.write(*feed, 480, 48000, 2);
        writing = false;
    });
    while (writing.load()) {
        lapped.takeOne();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    writerThread.join();
    lapped.takeAll();
    QCOMPARE(lapped.torn, 0);
    QVERIFY(lapped.skipped > 0);
    // What it heard it lost matches what is missing, within a block a jump.
    const qint64 skippedMs = lapped.skipped * 1000 / (48000 * 2);
    QVERIFY2(qAbs(lapped.lostMs - skippedMs) <= 10 + lapped.lostMs / 100,
             qPrintable(QStringLiteral("%1 ms told, %2 ms missing").arg(lapped.lostMs).arg(skippedMs)));
    QCOMPARE(lapped.received + lapped.skipped, 6000 * 480 * 2);
}

void InternalMixFeedTest::aReaderStartsWithWhatComesAfterIt()
{
    auto feed = std::make_shared<InternalMixFeed>();
    CountingWriter writer;
    writer.write(*feed, 441, 44100, 2);
    CountingReader reader(feed);
    reader.takeAll();
    QCOMPARE(reader.received, 0);
    writer.write(*feed, 441, 44100, 1);
    reader.takeAll();
    QCOMPARE(reader.received, 441);
    QCOMPARE(reader.expected, 882 + 441);

    // Skipping to the end leaves out what waits, without counting it lost.
    writer.write(*feed, 441, 44100, 1);
    reader.reader.skipToEnd();
    writer.write(*feed, 441, 44100, 1);
    reader.takeAll();
    QCOMPARE(reader.received, 882);
    QCOMPARE(reader.lostMs, 0);
}

// Two writers in turn, as the deck on air hands the internal mix to a
// relay going live, each thread told in its own time: what the second
// writes while the first still holds the feed waits, and goes in after all
// the first wrote, once it lets go. A first writer that does not let go for
// longer than the feed keeps the second's audio for has the rest go in
// as it comes, nothing lost.
void InternalMixFeedTest::aWriterFollowsTheOneThatHoldsTheFeed()
{
    auto feed = std::make_shared<InternalMixFeed>();
    InternalMixReader reader(feed);
    const auto writeFrom = [&feed](float value, qint64 frames) {
        const std::vector<float> samples(size_t(2 * frames), value);
        feed->write(samples.data(), frames, 48000, 2);
    };
    // The first sample of each block taken, one value for each writing.
    const auto blocksTaken = [&reader] {
        QList<float> values;
        for (QAudioBuffer block = reader.next(); block.isValid(); block = reader.next())
            values << block.constData<float>()[0];
        return values;
    };
    writeFrom(1.0f, 480);
    std::thread relay([&] {
        writeFrom(2.0f, 480);
        writeFrom(3.0f, 480);
    });
    relay.join();
    writeFrom(4.0f, 480);
    QCOMPARE(blocksTaken(), (QList<float>{1.0f, 4.0f}));
    feed->letGo();
    QCOMPARE(blocksTaken(), (QList<float>{2.0f, 3.0f}));
    // The feed is whoever's writes next: another thread's goes in at once.
    std::thread next([&] {
        writeFrom(5.0f, 480);
        feed->letGo();
    });
    next.join();
    QCOMPARE(blocksTaken(), (QList<float>{5.0f}));

    // A holder that does not let go: the other's audio waits as long as the
    // feed holds it, then goes in, in order, and the rest after it.
    writeFrom(6.0f, 480);
    const qint64 waitingBlocks = InternalMixFeed::waitingSampleCapacity / (2 * 480);
    std::thread stuck([&] {
        for (qint64 block = 0; block <= waitingBlocks; ++block)
            writeFrom(7.0f, 480);
    });
    stuck.join();
    const QList<float> taken = blocksTaken();
    QCOMPARE(taken.size(), 1 + waitingBlocks + 1);
    QCOMPARE(taken.first(), 6.0f);
    QCOMPARE(taken.count(7.0f), waitingBlocks + 1);
}

OV_TEST_MAIN(InternalMixFeedTest)
#include "tst_internalmixfeed.moc"
