#pragma once

#include "PriorityInheritingMutex.h"
#include "SampleRing.h"

#include <QAudioBuffer>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

// The internal mix (the decoded audio of the deck on air, or of a live
// relay) handed from the threads that play it to the outputs for the stream
// audience (the Icecast source, the built-in server, the archive), each of
// which reads it on a thread of its own. Nothing of it passes the GUI
// thread, so a busy window never holds the stream audience up.
//
// Writers are the air thread (the mixer's lane on air) and a relay's output
// thread. They never wait for a reader and allocate nothing: the audio goes
// into a ring that holds about ten seconds, in blocks as they were played.
// The two writers share a priority-inheriting lock, taken by those audio
// threads only. Readers take no lock: each reads the blocks by their number
// at its own pace, and one that falls further behind than the ring holds
// loses the oldest blocks and is told how much (InternalMixReader).
//
// One writer at a time: the thread that writes first holds the feed until
// it lets go (letGo(), as it is told to feed it no longer); what another
// thread writes meanwhile waits in the feed and goes in, in order, once the
// holder has let go. So when the internal mix passes from one to the other
// (the deck on air to a relay going live, and back), each thread told of it
// in its own time, it keeps the order in which the audio was played: the
// deck's last frames, which the air holds back until its output can no
// longer replace them, come before the relay's first, however late the air
// comes to them. Should a holder not let go for longer than the waiting
// room holds, what waits goes in all the same, and the rest as it comes.
class InternalMixFeed
{
public:
    // How many blocks and samples the feed keeps: ten seconds of 48 kHz
    // stereo, in blocks of 10 ms or more.
    static constexpr qint64 blockCapacity = 4096;
    static constexpr qint64 sampleCapacity = 10 * 48000 * 2;
    // A longer write is split into blocks of at most this many samples.
    static constexpr qint64 largestBlockSamples = 8192;

    InternalMixFeed();
    InternalMixFeed(const InternalMixFeed&) = delete;
    InternalMixFeed& operator=(const InternalMixFeed&) = delete;

    // How much of another writer's audio may wait while one holds the feed:
    // two seconds of 48 kHz stereo, in blocks as they came.
    static constexpr qint64 waitingSampleCapacity = 2 * 48000 * 2;
    static constexpr qint64 waitingBlockCapacity = 1024;

    // Writers: appends `frames` frames of interleaved float samples.
    void write(const float* samples, qint64 frames, int sampleRate, int channels);
    // Writers: the calling thread feeds the internal mix no longer. Should
    // it hold the feed, what another writer wrote meanwhile goes in now,
    // and the feed goes to whoever writes next.
    void letGo();

    // Readers: the number of the next block to be written.
    qint64 end() const { return m_blocksWritten.load(std::memory_order_acquire); }

    // The block `number` as float audio; its first sample's position in the
    // feed goes to `sampleStart`. An invalid buffer when the block is not
    // written yet or has been written over meanwhile (`lost` tells which).
    QAudioBuffer read(qint64 number, qint64* sampleStart, bool* lost) const;

    // Position of the next sample to be written, counted over all blocks.
    qint64 samplesWritten() const { return m_samples.written(); }

private:
    // One block, kept field by field so that a reader may copy it while a
    // writer that laps the ring writes it: the sequence tells afterwards.
    struct Slot
    {
        std::atomic<qint64> sequence{-1};  // the block held, -1 while written
        std::atomic<qint64> sampleStart{0};
        std::atomic<qint64> samples{0};
        std::atomic<int> sampleRate{0};
        std::atomic<int> channels{0};
    };

    // Audio of a writer that does not hold the feed, kept until the holder
    // lets go.
    struct WaitingBlock
    {
        qint64 samples = 0;
        int sampleRate = 0;
        int channels = 0;
    };

    // Under the write lock.
    void writeBlocks(const float* samples, qint64 frames, int sampleRate, int channels);
    void writeBlock(const float* samples, qint64 count, int sampleRate, int channels);
    bool wait(const float* samples, qint64 frames, int sampleRate, int channels);
    void writeWaiting();

    PriorityInheritingMutex m_writeLock;
    SampleRing m_samples;
    std::unique_ptr<std::array<Slot, blockCapacity>> m_slots;
    std::atomic<qint64> m_blocksWritten{0};
    std::thread::id m_holder;  // none while no writer holds the feed
    std::vector<float> m_waitingSamples;
    qint64 m_waitingSampleCount = 0;
    std::vector<WaitingBlock> m_waitingBlocks;
    qint64 m_waitingBlockCount = 0;
};

// One reader's place in an InternalMixFeed, for the thread that reads it.
class InternalMixReader
{
public:
    // Starts at the feed's end: audio written from now on.
    explicit InternalMixReader(std::shared_ptr<const InternalMixFeed> feed);

    // The next block in the order written; an invalid buffer when none is
    // waiting.
    QAudioBuffer next();
    // Milliseconds of audio this reader lost since the last call, because
    // it fell further behind than the feed holds.
    qint64 takeLostMs();
    // Goes on from the feed's end, leaving out whatever waits.
    void skipToEnd();

private:
    std::shared_ptr<const InternalMixFeed> m_feed;
    qint64 m_next = 0;
    qint64 m_expectedSample = -1;  // where the next block should begin
    double m_lostMs = 0.0;
};
