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

    // Now a slow reader beside a writer that laps it again and again.
    CountingReader lapped(feed);
    writer.write(*feed, 480, 48000, 2);
    QVERIFY(lapped.takeOne());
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

OV_TEST_MAIN(InternalMixFeedTest)
#include "tst_internalmixfeed.moc"
