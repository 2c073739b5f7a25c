#pragma once

#include "AirMixer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace MixerRig {

constexpr int rate = 44100;
constexpr qint64 blockFrames = rate / 100;  // what an output takes every 10 ms

inline QUrl urlOf(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// A cue of `source` that follows at the end of the track.
inline DeckCue cueOf(quint64 id, const QUrl& source, bool isStream = false)
{
    DeckCue cue;
    cue.id = id;
    cue.source = source;
    cue.isStream = isStream;
    return cue;
}

// The mixer without a sound card, for the tests of the mixer's own output:
// the test is its output. It takes the mix
// 10 ms at a time, at the pace of a sound card with 100 ms of buffer (the
// decoders work in real time), tells the mixer what it has "heard" (`lag`
// frames behind what it took), and keeps every report with the output frame
// at which it came.
struct Rig
{
    struct Heard
    {
        AirReport report;
        qint64 atFrame = 0;
    };

    AirMixer mixer{AirMixer::Output::None};
    std::vector<float> left;  // the mix's left channel, as played
    std::vector<float> right;  // and its right channel
    // With `queueFrames` set, the rig is an output that holds that much of
    // the mix unplayed, as a sound server's stream does, and lets the mixer
    // replace all of it but the first `marginFrames` (see
    // PcmSource::replaceableFrom); it plays a block of what it holds every
    // 10 ms.
    qint64 queueFrames = 0;
    qint64 marginFrames = 0;
    std::vector<float> queued;  // interleaved stereo, mixed and not yet played
    // With `requestFrames` set, the output takes more of the mix only once
    // it has room for that much, as a sound server asks for audio in
    // requests of a set size (one held up asks for more at once); the
    // takes between add nothing, but may replace what is queued.
    qint64 requestFrames = 0;
    // Pieces the mixer gave in place of part of what was queued.
    int replacingPieces = 0;
    std::vector<float> taken = std::vector<float>(size_t(2 * rate));
    // Run right before the next block is taken, once the output has told
    // what it may replace: as a command posted to the air runs.
    std::function<void()> beforeNextBlock;
    // With a queue: the next `heldReplacements` pieces that replace part of
    // it are held up on their way for `replacementHoldFrames` each, as an
    // output's thread a busy machine holds up between choosing where a
    // piece may begin and writing it. The queue plays on meanwhile; a piece
    // that then begins less than half the margin past what has played is
    // refused (PcmSource::pieceRefused) and taken again from the margin.
    int heldReplacements = 0;
    qint64 replacementHoldFrames = 0;
    int refusals = 0;
    QList<Heard> reports;
    qint64 lag = 0;
    QElapsedTimer clock;
    qint64 clockOffsetMs = 0;  // wall time lost to a held-up test thread
    std::vector<float> block = std::vector<float>(size_t(2 * blockFrames));

    Rig() { mixer.setOutput({}); }

    void collect()
    {
        for (const AirReport& report : mixer.takeReports())
            reports << Heard{report, qint64(left.size())};
    }

    // Lets the decoders report (their reports reach the mixer as events).
    void settle()
    {
        QCoreApplication::processEvents();
        mixer.runCommands();
        collect();
    }

    // Like a sound card, the rig never takes the mix faster than real time
    // for longer than its buffer: when the test's thread was held up (a busy
    // machine), what it missed is lost as it would be on a card that ran
    // dry, instead of being made up at once, which would leave the decoders
    // and the servers the test runs less wall time than the mix says.
    void pull(qint64 frames)
    {
        constexpr qint64 bufferFrames = rate / 10;
        constexpr qint64 bufferMs = bufferFrames * 1000 / rate;
        if (!clock.isValid())
            clock.start();
        for (qint64 taken = 0; taken < frames; taken += blockFrames) {
            const qint64 dueMs = (qint64(left.size()) - bufferFrames) * 1000 / rate + clockOffsetMs;
            const qint64 behindMs = clock.elapsed() - dueMs;
            if (behindMs > bufferMs)
                clockOffsetMs += behindMs - bufferMs;
            while (clock.elapsed() < dueMs)
                QTest::qWait(2);
            settle();
            if (queueFrames > 0) {
                playQueuedBlock();
            } else {
                const PcmSource::Piece piece = mixer.take(0, block, blockFrames, 0);
                for (qint64 f = 0; f < piece.frames; ++f) {
                    left.push_back(block[size_t(2 * f)]);
                    right.push_back(block[size_t(2 * f + 1)]);
                }
            }
            mixer.heard(qint64(left.size()) - lag);
            collect();
        }
    }

    // The output with a queue: it tells the mixer what it may replace,
    // takes what keeps the queue full (and whatever replaces part of it),
    // and plays its oldest block.
    void playQueuedBlock()
    {
        qint64 played = qint64(left.size());
        const qint64 writtenEnd = played + qint64(queued.size()) / 2;
        mixer.replaceableFrom(std::min(played + marginFrames, writtenEnd));
        if (beforeNextBlock)
            std::exchange(beforeNextBlock, nullptr)();
        qint64 wanted = std::max<qint64>(0, played + blockFrames + queueFrames - writtenEnd);
        if (wanted < requestFrames)
            wanted = 0;
        PcmSource::Piece piece = mixer.take(0, taken, wanted, 0);
        while (!piece.isEmpty() && piece.startFrame < writtenEnd && heldReplacements > 0) {
            --heldReplacements;
            playFromQueue(replacementHoldFrames);
            played = qint64(left.size());
            if (piece.startFrame >= played + marginFrames / 2)
                break;
            ++refusals;
            const qint64 from = std::min(played + marginFrames, writtenEnd);
            mixer.pieceRefused(from);
            mixer.replaceableFrom(from);
            piece = mixer.take(0, taken, 0, 0);
        }
        if (!piece.isEmpty()) {
            // Behind what is queued, or in place of its end from the margin.
            const qint64 at = piece.startFrame - played;
            const qint64 queuedFrames = writtenEnd - played;
            QVERIFY2(at == queuedFrames || (at >= marginFrames && at < queuedFrames),
                     qPrintable(QStringLiteral("a piece at %1 of a queue of %2").arg(at).arg(queuedFrames)));
            if (at < queuedFrames)
                ++replacingPieces;
            queued.resize(size_t(2 * at));
            queued.insert(queued.end(), taken.begin(), taken.begin() + 2 * piece.frames);
        }
        playFromQueue(blockFrames);
    }

    // Plays up to `frames` of what the queue holds.
    void playFromQueue(qint64 frames)
    {
        const qint64 playing = std::min<qint64>(frames, qint64(queued.size()) / 2);
        for (qint64 f = 0; f < playing; ++f) {
            left.push_back(queued[size_t(2 * f)]);
            right.push_back(queued[size_t(2 * f + 1)]);
        }
        queued.erase(queued.begin(), queued.begin() + 2 * playing);
    }

    bool waitFor(AirReport::Kind kind, int lane, int timeoutMs = 5000)
    {
        return QTest::qWaitFor(
            [&] {
                settle();
                return find(kind, lane) != nullptr;
            },
            timeoutMs);
    }

    // Waits until lane `lane`'s decoder holds `frames` of its source (or all
    // of a shorter one). A file's lane waits for a second of audio before it
    // sounds, so a test that counts the mix from its first frame makes sure
    // of that second before Play: the lane then starts at the first block,
    // however long a busy machine kept its decoder from the processor.
    bool waitForLaneAudio(int lane, qint64 frames = rate)
    {
        // A hang guard: a decoder makes a second of a file within a few
        // tenths of a second on two busy cores.
        constexpr int decoderHangMs = 30000;
        return QTest::qWaitFor(
            [&] {
                settle();
                return mixer.laneHasAudio(lane, frames);
            },
            decoderHangMs);
    }

    // Takes the mix until `kind` is reported for `lane`, and `after` more
    // frames once it is; false when it was not within `guardFrames`.
    bool pullUntil(AirReport::Kind kind, int lane, qint64 after = 0, qint64 guardFrames = 20 * rate)
    {
        while (!find(kind, lane)) {
            if (qint64(left.size()) >= guardFrames)
                return false;
            pull(blockFrames);
        }
        pull(after);
        return true;
    }

    const Heard* find(AirReport::Kind kind, int lane) const
    {
        for (const Heard& heard : reports) {
            if (heard.report.kind == kind && heard.report.lane == lane)
                return &heard;
        }
        return nullptr;
    }

    // The longest silence, in ms, between the first and the last sounding
    // millisecond: a run of 1 ms windows whose peak stays below `floor`.
    int longestSilenceMs(double floor = 0.01) const
    {
        constexpr qint64 window = rate / 1000;
        QList<bool> loud;
        for (qint64 at = 0; at + window <= qint64(left.size()); at += window)
            loud << (peak(at, window) > floor);
        const qsizetype first = loud.indexOf(true);
        const qsizetype last = loud.lastIndexOf(true);
        int longest = 0;
        int run = 0;
        for (qsizetype at = first; at >= 0 && at <= last; ++at) {
            run = loud.at(at) ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        return longest;
    }

    // The mix as a recording of a monitor gives it (signed 16-bit stereo,
    // the left channel in both), for HeardAudio's measures.
    QByteArray heardPcm() const
    {
        QByteArray pcm(qsizetype(left.size()) * 4, Qt::Uninitialized);
        auto* out = reinterpret_cast<qint16*>(pcm.data());
        for (size_t f = 0; f < left.size(); ++f)
            out[2 * f] = out[2 * f + 1] = qint16(std::clamp(left[f], -1.0f, 1.0f) * 32767.0f);
        return pcm;
    }

    // The peak of the left channel over [from, from + frames).
    double peak(qint64 from, qint64 frames) const
    {
        double peak = 0.0;
        for (qint64 f = std::max<qint64>(from, 0); f < std::min<qint64>(from + frames, qint64(left.size())); ++f)
            peak = std::max(peak, double(std::abs(left[size_t(f)])));
        return peak;
    }
};

}  // namespace MixerRig
