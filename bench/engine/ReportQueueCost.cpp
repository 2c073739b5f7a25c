#include "ReportQueueCost.h"

#include "AirReport.h"
#include "ReportQueue.h"

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

namespace {

constexpr std::size_t room = 4096;  // the air's
constexpr int thinnings = 50;
constexpr qint64 blockSamples = 882;  // 10 ms of 44.1 kHz stereo
constexpr qint64 tapBlocks = 1000;    // what a tap holds: 10 s

// The taps: audio before `holdsFrom` has been written over.
struct Rules
{
    static constexpr int laneCount = 3;
    const qint64* holdsFrom = nullptr;

    ReportRole roleOf(const AirReport& report) const { return report.role(); }
    int laneOf(const AirReport& report) const { return report.lane; }
    quint64 serialOf(const AirReport& report) const { return report.serial; }
    bool audioGone(const AirReport& report) const { return report.audio.position < *holdsFrom; }
};

// What fills the room during a mix, block by block: each lane's buffer, a
// position of each every tenth block, a state change every thousandth.
std::vector<AirReport> aFullRoom(qint64* blocks)
{
    std::vector<AirReport> reports;
    for (qint64 block = 0;; ++block) {
        for (int lane = 0; lane < 2; ++lane) {
            AirReport buffer;
            buffer.kind = AirReport::Kind::Buffer;
            buffer.lane = lane;
            buffer.serial = 2;
            buffer.audio = {block * blockSamples, blockSamples, 44100, 2, block * blockSamples / 2};
            reports.push_back(buffer);
            if (block % 10 == 0) {
                AirReport position;
                position.kind = AirReport::Kind::Position;
                position.lane = lane;
                position.serial = 2;
                position.ms = block * 10;
                reports.push_back(position);
            }
        }
        if (block % 1000 == 999) {
            AirReport stalled;
            stalled.kind = AirReport::Kind::Stalled;
            stalled.lane = 1;
            stalled.serial = 2;
            reports.push_back(stalled);
        }
        if (reports.size() >= room) {
            reports.resize(room);
            *blocks = block + 1;
            return reports;
        }
    }
}

// Fills the room (untimed), then times the push that thins it.
double medianThinningUs(bool tapsHoldAll)
{
    qint64 blocks = 0;
    const std::vector<AirReport> full = aFullRoom(&blocks);
    const qint64 holdsFrom = tapsHoldAll ? 0 : std::max<qint64>(blocks - tapBlocks, 0) * blockSamples;
    AirReport next;
    next.kind = AirReport::Kind::Position;
    next.lane = 0;
    next.serial = 2;
    next.ms = blocks * 10;
    std::vector<double> us;
    for (int n = 0; n < thinnings; ++n) {
        ReportQueue<AirReport, Rules> queue(room, Rules{&holdsFrom});
        for (const AirReport& report : full)
            queue.push(report);
        QElapsedTimer timer;
        timer.start();
        queue.push(next);
        us.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

}  // namespace

ReportQueueCost measureReportQueueCost()
{
    ReportQueueCost cost;
    cost.heldWindowUs = medianThinningUs(false);
    cost.allAudioHeldUs = medianThinningUs(true);
    return cost;
}
