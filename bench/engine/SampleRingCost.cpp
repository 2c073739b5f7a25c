#include "SampleRingCost.h"

#include "SampleRing.h"

#include <QElapsedTimer>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr qint64 writtenBlockSamples = 960;  // 10 ms of 48 kHz stereo
constexpr qint64 writtenBlocks = 200000;
constexpr std::size_t ringSamples = 10 * 48000 * 2;  // what the taps hold

}  // namespace

SampleRingCost measureSampleRingCost()
{
    SampleRing ring(ringSamples);
    std::atomic_bool writing{true};
    std::atomic<qint64> writeNs{0};

    std::thread writer([&] {
        std::vector<float> block(writtenBlockSamples);
        for (qint64 i = 0; i < writtenBlockSamples; ++i)
            block[size_t(i)] = float(i) / float(writtenBlockSamples);
        QElapsedTimer timer;
        timer.start();
        for (qint64 n = 0; n < writtenBlocks; ++n)
            ring.write(block.data(), writtenBlockSamples);
        writeNs = timer.nsecsElapsed();
        writing = false;
    });

    // The reader copies the newest block each time round, into a buffer of
    // its own, for as long as the writer writes.
    std::vector<float> copy(writtenBlockSamples);
    qint64 copied = 0;
    QElapsedTimer timer;
    timer.start();
    while (writing.load(std::memory_order_relaxed)) {
        const qint64 end = ring.written();
        if (end >= writtenBlockSamples && ring.read(end - writtenBlockSamples, copy.data(), writtenBlockSamples))
            ++copied;
    }
    const qint64 readNs = timer.nsecsElapsed();
    writer.join();

    SampleRingCost cost;
    cost.writeNsPerSample = double(writeNs.load()) / double(writtenBlocks * writtenBlockSamples);
    if (copied > 0)
        cost.readNsPerSample = double(readNs) / double(copied * writtenBlockSamples);
    return cost;
}
