#include "SampleRing.h"
#include "TestMain.h"

#include <atomic>
#include <thread>
#include <vector>

// The mixer's taps: the GUI thread copies a lane's audio out by its position
// while the air thread goes on writing. What it gets is either the samples
// written at that position or nothing, never a mix with what a writer that
// lapped the ring put there meanwhile.
class SampleRingTest : public QObject
{
    Q_OBJECT

private slots:
    void aStretchBeingWrittenOverIsNotHandedOut();
};

// Every sample holds its own position (below 2^22, exact in a float). The
// reader keeps asking for the oldest stretch the ring still holds, the one a
// writer that laps it is about to write over, while the writer runs flat out.
void SampleRingTest::aStretchBeingWrittenOverIsNotHandedOut()
{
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
        const QByteArray bytes = ring.read(position, blockSamples);
        if (bytes.isEmpty())
            continue;
        ++handedOut;
        const auto* samples = reinterpret_cast<const float*>(bytes.constData());
        for (qint64 i = 0; i < blockSamples; ++i) {
            if (qint64(samples[i]) != (position + i) % wrap) {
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
