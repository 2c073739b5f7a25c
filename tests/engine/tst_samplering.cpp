#include "SampleRing.h"
#include "TestMain.h"

#include <atomic>
#include <thread>
#include <vector>

// The mixer's taps: the GUI thread copies a lane's audio out by its position
// while the air thread goes on writing. What it gets is either the samples
// written at that position or nothing, never a mix with what a writer that
// lapped the ring put there meanwhile. Both ways of reading are held to it:
// into bytes of its own, and into the caller's buffer.
class SampleRingTest : public QObject
{
    Q_OBJECT

private slots:
    void aLappedStretchIsNotHandedOut_data();
    void aLappedStretchIsNotHandedOut();
    void aStretchBeingWrittenOverIsNotHandedOut_data();
    void aStretchBeingWrittenOverIsNotHandedOut();
};

namespace {

enum class ReadInto { Bytes, Buffer };

// The samples [position, position + count) as the ring hands them out, the
// way the case reads; nothing when it hands out nothing.
std::vector<float> readOut(const SampleRing& ring, ReadInto into, qint64 position, qint64 count)
{
    if (into == ReadInto::Bytes) {
        const QByteArray bytes = ring.read(position, count);
        const auto* samples = reinterpret_cast<const float*>(bytes.constData());
        return std::vector<float>(samples, samples + bytes.size() / qsizetype(sizeof(float)));
    }
    std::vector<float> samples(size_t(std::max<qint64>(count, 0)));
    if (!ring.read(position, samples.data(), count))
        return {};
    return samples;
}

}  // namespace

void SampleRingTest::aLappedStretchIsNotHandedOut_data()
{
    QTest::addColumn<ReadInto>("into");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<bool>("handedOut");
    // A ring of 8 with samples 0..10 written: 3..10 are still there.
    for (const auto& [name, into] : {std::pair{"bytes", ReadInto::Bytes}, std::pair{"buffer", ReadInto::Buffer}}) {
        const QByteArray form(name);
        QTest::newRow(form + ": the oldest still held") << into << qint64(3) << qint64(4) << true;
        QTest::newRow(form + ": the whole ring, across its end") << into << qint64(3) << qint64(8) << true;
        QTest::newRow(form + ": one sample written over") << into << qint64(2) << qint64(4) << false;
        QTest::newRow(form + ": long written over") << into << qint64(0) << qint64(1) << false;
        QTest::newRow(form + ": more than the ring holds") << into << qint64(3) << qint64(9) << false;
        QTest::newRow(form + ": nothing asked") << into << qint64(5) << qint64(0) << false;
    }
}

void SampleRingTest::aLappedStretchIsNotHandedOut()
{
    QFETCH(ReadInto, into);
    QFETCH(qint64, position);
    QFETCH(qint64, count);
    QFETCH(bool, handedOut);
    SampleRing ring(8);
    std::vector<float> samples(11);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(i);
    QCOMPARE(ring.write(samples.data(), 6), qint64(0));
    QCOMPARE(ring.write(samples.data() + 6, 5), qint64(6));
    QCOMPARE(ring.written(), qint64(11));

    const std::vector<float> read = readOut(ring, into, position, count);
    if (!handedOut) {
        QVERIFY2(read.empty(), qPrintable(QStringLiteral("%1 samples handed out").arg(read.size())));
        return;
    }
    QCOMPARE(qint64(read.size()), count);
    for (qint64 i = 0; i < count; ++i)
        QCOMPARE(read[size_t(i)], float(position + i));
}

void SampleRingTest::aStretchBeingWrittenOverIsNotHandedOut_data()
{
    QTest::addColumn<ReadInto>("into");
    QTest::newRow("into bytes") << ReadInto::Bytes;
    QTest::newRow("into the caller's buffer") << ReadInto::Buffer;
}

// Every sample holds its own position (below 2^22, exact in a float). The
// reader keeps asking for the oldest stretch the ring still holds, the one a
// writer that laps it is about to write over, while the writer runs flat out.
void SampleRingTest::aStretchBeingWrittenOverIsNotHandedOut()
{
    QFETCH(ReadInto, into);
    constexpr qint64 capacity = 4096;
    constexpr qint64 blockSamples = 256;
    constexpr qint64 wrap = qint64(1) << 22;
    SampleRing ring(capacity);
    std::atomic<qint64> written{0};
    std::atomic_bool writing{true};

    std::thread writer([&] {
        std::vector<float> block(blockSamples);
        for (qint64 position = 0; position < 40 * wrap / 16; position += blockSamples) {
            for (qint64 i = 0; i < blockSamples; ++i)
                block[size_t(i)] = float((position + i) % wrap);
            ring.write(block.data(), blockSamples);
            written.store(position + blockSamples, std::memory_order_release);
        }
        writing = false;
    });

    qint64 handedOut = 0;
    qint64 torn = 0;
    while (writing.load()) {
        const qint64 position = written.load(std::memory_order_acquire) - capacity;
        if (position < 0)
            continue;
        const std::vector<float> samples = readOut(ring, into, position, blockSamples);
        if (samples.empty())
            continue;
        ++handedOut;
        for (qint64 i = 0; i < blockSamples; ++i) {
            if (qint64(samples[size_t(i)]) != (position + i) % wrap) {
                ++torn;
                break;
            }
        }
    }
    writer.join();
    qInfo("%lld stretches handed out, %lld of them torn", handedOut, torn);
    QVERIFY(handedOut > 0);
    QCOMPARE(torn, 0);
}

OV_TEST_MAIN(SampleRingTest)
#include "tst_samplering.moc"
