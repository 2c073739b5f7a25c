#include "SampleRingCost.h"

#include "SampleRing.h"

#include <QElapsedTimer>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr qint64 blockSamples = 960;  // 10 ms of 48 kHz stereo
constexpr qint64 blocks = 200000;
constexpr std::size_t ringSamples = 10 * 48000 * 2;  // what the taps hold

}  // namespace

SampleRingCost measureSampleRingCost()
{
    SampleRing ring(ringSamples);
    std::atomic_bool writing{true};
    std::atomic<qint64> writeNs{0};

    std::thread writer([&] {
        std::vector<float> block(blockSamples);
        for (qint64 i = 0; i < blockSamples; ++i)
            block[size_t(i)] = float(i) / float(blockSamples);
        QElapsedTimer timer;
        timer.start();
        for (qint64 n = 0; n < blocks; ++n)
            ring.write(block.data(), blockSamples);
        writeNs = timer.nsecsElapsed();
        writing = false;
    });

    // The reader copies the newest block each time round, into a buffer of
    // its own, for as long as the writer writes.
    std::vector<float> copy(blockSamples);
    qint64 copied = 0;
    QElapsedTimer timer;
    timer.start();
    while (writing.load(std::memory_order_relaxed)) {
        const qint64 end = ring.written();
        if (end >= blockSamples && ring.read(end - blockSamples, copy.data(), blockSamples))
            ++copied;
    }
    const qint64 readNs = timer.nsecsElapsed();
    writer.join();

    SampleRingCost cost;
    cost.writeNsPerSample = double(writeNs.load()) / double(blocks * blockSamples);
    if (copied > 0)
        cost.readNsPerSample = double(readNs) / double(copied * blockSamples);
    return cost;
}
