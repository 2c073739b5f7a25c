#pragma once

#include "AirReport.h"
#include "DeckCue.h"
#include "DecoderPool.h"
#include "DecoderThread.h"
#include "HandOverQueue.h"
#include "HeldInternalMix.h"
#include "InternalMixFeed.h"
#include "LaneMarks.h"
#include "MixerLane.h"
#include "PcmSource.h"
#include "Releaser.h"
#include "ReplaceableMix.h"
#include "ReportQueue.h"
#include "SampleRing.h"
#include "SourceFailure.h"

#include <QAudioBuffer>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QMediaPlayer>
#include <QObject>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class AudioOutputWorker;
class QSocketNotifier;

// The engine's decks mixed into one output stream, on the air thread.
//
// Everything that must happen on time is decided here, where the samples
// are: a deck's fade (sample for sample, FadeRamp's law), the junction into
// the cued next source at the end of a track (gapless, in the same stream),
// the automatic mix into the partner deck when AutoMixRule says it is due,
// and the stop at the end of a fade to silence. The cues are a chain, one
// row after another, and a cue that cannot be played by its junction is
// passed over, so the air goes on by the rules for as long as the chain
// lasts, however long the GUI thread is held up. None of it waits for the GUI
// thread; the decks there (AirDeck) hear of it through reports, in the order
// it happened.
//
// The mixer also keeps the times a row sets in samples: a stream row's time
// limit, after which the row ends as at the end of its track, and the
// voiceover mark, at which the voiceover lane (a third lane, at its own
// level, never part of the internal mix) starts over the track.
//
// The stream is opened as soon as the output is known and stays open, so
// the first Play, a skip or Play after Stop need not wait for a new stream:
// a sound server that sees a new stream may hold it back for a second or
// more. Silence is mixed while nothing plays.
//
// A command is heard at the output's latency, not behind all that the
// stream holds: the output tells which of the frames it has queued it can
// still replace (replaceableFrom()), and a command that changes what a
// lane sounds like (pause, stop, a new source, a seek, a level or a fade)
// takes the lane's part of those frames back, with a short fade where it
// was sounding, and mixes the lane again from there; a lane that starts
// (Play, a lane that had run dry) starts there too. What comes back in the
// middle of a source (a resume, a seek's new place, a lane that had run
// dry) rises from silence over as long as that fade, after it, never on
// top of it (ReturnRamp); a source's own start is left as it is. The next
// block the output takes then begins at that frame, and the output plays
// it in place of what it had queued (see ReplaceableMix). Nothing is taken
// back from before a frame where the air did what cannot be undone (a
// junction, an end, a report of a change to the decks): a command that
// would reach back over it is heard from it. The output may yet find, as
// it comes to write such a piece, that the server has read too far into
// what it replaces (the air was held up on its way): it then writes none
// of it, and the mixer makes it again from further on (pieceRefused()),
// with what the queued frames were before the take kept for that; what
// comes back in it rises the same way, after the old place's fade. When
// the output is lost (its sound server restarts) the mix holds where it was
// until the output plays again; the decks hear of both, and no lane stops
// for it.
//
// Threads: the object lives on the air thread (AirStream puts it there), which
// runs at a raised priority. Other threads never call it directly nor post
// events to it while it plays: they post() commands into a queue that the
// mixer empties at once (the output takes a block for them), and take its
// reports from another (takeReports()). Both queues use priority-inheriting
// locks, so the air thread never waits behind an ordinary thread that busy
// programs hold up.
// Each lane's and cue's decoder runs on a thread of its own, made with the
// mixer, and reports the same way.
//
// While it plays, the air thread allocates, frees, logs and opens nothing
// and starts no thread: the queues, the decoders and every buffer are made
// with the mixer (or when the output is set). What the air has finished
// with - each command it ran (made by its poster: a deck on the GUI thread,
// a decoder), each source and cue it lets go of, a report that found no
// room - it hands to the releaser (see Releaser), a thread of ordinary
// priority made with the mixer ("AirReleaser"), which frees it there. No
// other thread has to come back for it: a window held for any time costs
// the air nothing, and every command still runs, in order (see
// runCommands()).
class AirMixer : public QObject, public PcmSource
{
    Q_OBJECT

public:
    // The decks' lanes are 0 and 1; the voiceover's is the last.
    static constexpr int deckLaneCount = 2;
    static constexpr int voiceoverLane = 2;
    static constexpr int laneCount = 3;
    // What the stream holds, topped up every tick: long enough that a
    // thread on the way held up by the machine does not run the stream dry.
    // A busy machine holds a raised thread up for as long as 100 ms now and
    // then (the air, the sound server's threads alike); a stream that kept
    // only part of this (the device taking its share at once) ran dry then.
    // It does not delay commands: they replace what the stream holds
    // (replaceableFrom()).
    static constexpr int sinkBufferMs = 120;
    static constexpr int tickMs = 10;
    // How far ahead of the stream the device plays: the server asks for
    // this much at a time and runs the device at it (see PulseSink). A
    // command is heard about two of these and the device's latency after
    // it (what the stream holds before the server reads it cannot be
    // replaced, see AudioOutputWorker::replaceMarginFrames). At 10 ms the
    // server wakes twice as often, and wakes the air's client as often,
    // for commands heard some 20 ms sooner; at 40 ms a command would be
    // heard later than the 70 ms of a device left at the server's own
    // choice. Where the device's latency stands among the air's threads:
    // AudioThreadPriority.h.
    static constexpr int deviceLatencyMs = 20;
    // What a lane was sounding fades out over this long where a command
    // takes its part of the queued mix back: short enough to be heard as
    // the command itself, long enough not to click.
    static constexpr qint64 takeBackFadeMs = 5;

    // Without an output the mixer plays nowhere: whoever calls take() and
    // heard() is the output (tests).
    enum class Output { Sink, None };

    explicit AirMixer(Output output = Output::Sink, QObject* parent = nullptr);

    // Serials tag a lane's audio and its source; they are drawn here, by the
    // decks on the GUI thread and by the mixer alike, so that each is unique
    // and a later one is always larger.
    static quint64 nextSerial();
    ~AirMixer() override;

    // PcmSource, for the output worker.
    Piece take(quint64 serial, std::span<float> into, qint64 maxFrames, qint64 minFrames) override;
    void heard(qint64 frame) override;
    void replaceableFrom(qint64 frame) override
    {
        forgetKeptQueueUnlessRefused();
        m_replaceableFrom = frame;
    }
    void pieceRefused(qint64 frame) override;

    // From any thread: runs `command` on the air thread, after every command
    // posted before it; the releaser frees it afterwards.
    void post(std::function<void(AirMixer*)> command);
    // From one other thread (the GUI's): the reports since the last call,
    // oldest first, into `reports`; gives how many found no room (see
    // ReportQueue: none, unless that thread stayed away through about a
    // thousand state changes).
    std::size_t takeReports(std::vector<AirReport>& reports) { return m_reports.takeAll(reports); }
    std::vector<AirReport> takeReports()
    {
        std::vector<AirReport> reports;
        m_reports.takeAll(reports);
        return reports;
    }
    // From that thread: the audio of a Buffer report, while the lane's tap
    // still holds it (ten seconds), else an invalid buffer.
    QAudioBuffer laneAudio(const AirReport& report) const;
    // Runs the commands posted so far, as many as the releaser has room
    // for; the rest wait for the next block, or for the releaser to make
    // room when the output takes no blocks (the air thread does it by
    // itself).
    void runCommands();
    // Whether the cue's source is open and has audio to go on with.
    bool isCueReady() const { return cueIsReady(); }
    // On the mixer's thread: whether every lane that plays, and every cue
    // whose source is open, has `frames` of audio decoded and waiting (or
    // its source has ended). An output that takes no more than that finds
    // no source short; a test that plays the air faster than real time
    // waits for it, and so judges the mix, not how fast the machine decodes.
    bool decodersAreAhead(qint64 frames) const;
    // On the mixer's thread: whether lane `lane`'s source, playing or not,
    // has `frames` of audio decoded and waiting (or has ended); a test of
    // how a lane starts makes sure of it before the start.
    bool laneHasAudio(int lane, qint64 frames) const;

    // The commands, run on the air thread.
    void setOutput(const QAudioDevice& device);
    // Each deck numbers the commands it sends its lane; the mixer tells the
    // number of the last one a lane had when it reports what the deck cannot
    // foresee (a cue taken, a position), so the deck knows which of its
    // commands came after.
    void noteCommand(int lane, quint64 sequence);
    // An empty source unloads the lane.
    void load(int lane, const QUrl& source, quint64 sourceSerial, quint64 serial);
    void play(int lane);
    void pause(int lane);
    // Stops the lane and rewinds its source; `serial` tags its audio from now.
    void stop(int lane, quint64 serial);
    // A seek meant for a source the lane no longer plays (`sourceSerial`; 0
    // for whatever it plays) is dropped: the position was that source's.
    void seek(int lane, qint64 ms, quint64 serial, quint64 sourceSerial = 0);
    // The lane's level under its fade: up to 1 for a deck, up to
    // DeckPlayer::maxVolume for the voiceover.
    void setLevel(int lane, float level);
    void fade(int lane, double target, int ms, bool stopWhenSilent);
    // Loads `source` on the lane unless the lane holds it already (a row
    // started again), in which case its audio stays where stop() put it.
    void reload(int lane, const QUrl& source, quint64 sourceSerial, quint64 serial);
    // What follows the lane's track: the first cue follows the track, each
    // next one the cue before it, on whichever lane takes that one, so the
    // air goes on row after row while the GUI thread is held up. A new chain
    // replaces the old one (audio already prepared for the same source
    // stays). A chain meant to follow a source that the lane no longer plays
    // (`follows`; 0 for whatever it plays) comes too late: the air has gone
    // on, and the chain is dropped. `sourceSerial` and `serial` tag a cue's
    // source once it plays.
    struct CueEntry
    {
        DeckCue cue;
        quint64 sourceSerial = 0;
        quint64 serial = 0;
    };
    void setCues(int lane, quint64 follows, const std::vector<CueEntry>& chain);
    void setCue(int lane, const DeckCue& cue, quint64 sourceSerial, quint64 serial)
    {
        setCues(lane, 0, {CueEntry{cue, sourceSerial, serial}});
    }
    // Drops the lane's chain; a clear meant for a source the lane no longer
    // plays (`follows`, 0 for whatever it plays) comes too late and changes
    // nothing. A lane given a new source (load) drops its chain too.
    void clearCue(int lane, quint64 follows = 0);
    // The most cues a chain holds.
    static constexpr int maxCues = 4;
    // The internal mix: the audio of `lane`, as it is taken from its source
    // (before level and fade), also goes to `feed`; when a cue starts on
    // the other lane (an automatic mix), that lane's audio goes there from
    // its first sample. A null feed: `lane` no longer, if it was the one.
    void feedInternalMix(int lane, std::shared_ptr<InternalMixFeed> feed);
    // The time limit of the row `lane` plays (see StreamLimit); a limit
    // meant for a source the lane no longer plays (`follows`; 0 for whatever
    // it plays) is dropped. 0 ms clears it.
    void setStreamLimit(int lane, quint64 follows, qint64 ms, int crossfadeMs);
    // Arms the voiceover lane to start when deck lane `lane`'s source
    // (`follows`; 0 for whatever it plays) reaches `markMs` (with
    // `endsAtMark`, the voiceover's length before it), as long as the
    // voiceover lane still plays what it had at arming (`voiceoverSerial`).
    // One voiceover is armed at a time.
    void armVoiceover(int lane, quint64 follows, qint64 markMs, bool endsAtMark, quint64 voiceoverSerial);
    void disarmVoiceover() { m_voiceoverMark = {}; }
    // The last call: every command still waiting runs (see
    // runLastCommands()), then the output and the decoders stop for good.
    void shutdown();

private:
    // A cue: a source to follow, opened ahead on a decoder of its own (a
    // stream only shortly before it is due).
    struct Cue
    {
        DeckCue cue;
        DecoderThread* decoder = nullptr;
        quint64 sourceSerial = 0;
        quint64 serial = 0;
        bool openRequested = false;
        qint64 openRequestedAt = 0;  // output frame
        bool opened = false;  // the decoder reported a successful open
        bool failed = false;
        bool failureReported = false;
        QString failure;
        DecoderThread::OpenResult result;
    };

    // How the report queue makes room when the GUI thread has not taken
    // its reports for long (see ReportQueue): a lane's Buffer is worthless
    // once the lane's tap has written over its audio.
    struct ReportRules
    {
        static constexpr int laneCount = AirMixer::laneCount;
        const std::array<std::unique_ptr<SampleRing>, laneCount>* taps = nullptr;

        ReportRole roleOf(const AirReport& report) const { return report.role(); }
        int laneOf(const AirReport& report) const { return report.lane; }
        quint64 serialOf(const AirReport& report) const { return report.serial; }
        bool audioGone(const AirReport& report) const
        {
            if (report.lane < 0 || report.lane >= laneCount || !(*taps)[size_t(report.lane)])
                return true;
            return !(*taps)[size_t(report.lane)]->holds(report.audio.position);
        }
    };

    // What the air has finished with, freed by the releaser: a command it
    // ran, a source or a cue it let go of, or a report that found no room
    // (one of them; the others are left empty).
    struct Spent
    {
        std::function<void(AirMixer*)> command;
        QUrl source;
        Cue cue;
        AirReport report;
    };

    // The mix is made in blocks of 10 ms: the automatic mix and a cue are
    // looked at this often.
    static constexpr qint64 blockMs = 10;
    // A lane that (re)starts waits for this much decoded audio, so a stream
    // that trickles in does not stutter.
    static constexpr qint64 primeMs = 100;
    // A file's lane waits for a second of it (or all of a shorter one),
    // which its decoder makes in a few milliseconds: a decoder held up by a
    // busy machine just after the lane starts or ran dry, before it has run
    // ahead again, then has that second to catch up instead of a tenth of
    // one.
    static constexpr qint64 filePrimeMs = 1000;
    // ... but no longer than this, counted from the first take that found
    // less: then it starts with what has come, primeMs at least. A start
    // (Play, next, a seek, a resume) is meant to be heard within 150 ms,
    // and a decoder that has not made its second by then is reading a
    // slow disk or share, where every further wait is heard as a later
    // start and buys nothing: the audio comes no faster for it.
    static constexpr qint64 filePrimeWaitMs = 150;
    qint64 primeFramesOf(const MixerLane& lane) const;
    void decidePrimeWaits();

    bool isLane(int lane) const { return lane >= 0 && lane < laneCount; }
    bool isDeckLane(int lane) const { return lane >= 0 && lane < deckLaneCount; }
    void prepareBuffers();
    void watchWakeUps();
    void onWoken();
    void wakeUp();
    void onRoomMade();
    std::size_t commandsThereIsRoomFor() const;
    bool runBatch(std::size_t most);
    void runLastCommands();
    // A command lets go of two sources or cues for each cue of a chain at
    // most, and so do the junctions of a chain: the room kept for them
    // counts on it (see mostSpentPerCommand in AirMixer.cpp).
    void letGo(QUrl&& source);
    void letGo(Cue&& cue);
    void letGo(AirReport&& report);
    void handOver(Spent& spent);
    void report(AirReport report);
    AirReport laneReport(AirReport::Kind kind, int lane, quint64 serial) const;
    qint64 msToFrames(qint64 ms) const { return ms * m_format.sampleRate() / 1000; }
    qint64 framesToMs(qint64 frames) const { return frames * 1000 / std::max(m_format.sampleRate(), 1); }

    // The decoders (AirMixerDecoders.cpp).
    DecoderThread::Callbacks decoderCallbacks(const DecoderThread* const* decoder);
    DecoderThread* acquireDecoder();
    void releaseDecoder(DecoderThread* decoder);
    void onDecoderOpened(DecoderThread* decoder, const DecoderThread::OpenResult& result);
    void onDecoderFailed(DecoderThread* decoder, quint64 sourceSerial, QMediaPlayer::Error error,
                         const QString& text);
    void onDecoderTitle(DecoderThread* decoder, quint64 sourceSerial, const QString& title);

    // The output (AirMixerOutput.cpp).
    void onOutputLost(const QString& description);
    void onOutputBack(const QString& description);
    void startOutput();
    void reopenForFormat();

    // The lanes' commands (AirMixerLanes.cpp).
    void rewindOrLetGo(int index, quint64 serial);
    void reconnect(int index, qint64 ms);

    // Replacing what the output has queued (AirMixerReplacing.cpp).
    qint64 replaceStart() const;
    bool takeBack(int index, bool keepsPlace, bool fadesOut);
    void remixLaneFrom(int index, qint64 frame);
    void clearLaneFrom(int index, qint64 frame);
    qint64 startFrameFor(int index) const;
    void restartLanesWithAudio();
    void noteFixed();
    void settleFinalFrames();
    void holdInternalMix(const MixerLane& lane, qint64 frames, qint64 outputFrame);

    // What a take changed of the queued frames, kept until the output has
    // written its piece, and the piece made again when it refuses it
    // (AirMixerRefusals.cpp). A lane's part changes as a command takes it
    // back and the lane goes on from the same place (a pause, a level, a
    // fade), or as the lane plays something afresh there (a stop, a seek,
    // a new source, a start).
    enum class Change { None, Continues, Restarts };
    void noteChange(int index, Change change, qint64 from);
    void keepQueue();
    void forgetKeptQueueUnlessRefused();
    void noteCoursesAtMix();
    bool canRedo(int index) const;
    bool internalMixKeptFor(int index) const;
    qint64 redoLane(int index, qint64 at);
    void keepNewCourseFrom(int index, qint64 at);
    void moveDecoderTo(MixerLane& lane, qint64 sourceFrame);

    // The mix (AirMixerMixing.cpp).
    void mixBlocks(qint64 frames);
    void mixLane(int index, qint64 from, qint64 end);
    qint64 mixPiece(int index, const float* samples, qint64 frames, qint64 at);
    void tapLane(int index, quint64 serial, const float* samples, qint64 frames, qint64 startFrame);
    void sourceEnded(int index, qint64 at);
    void stopAtSilence(int index);
    void endLane(int index);
    void reportEnd(int index, DecoderThread::Failure failure);
    DecoderThread::Failure failureOf(const MixerLane& lane) const;
    bool starve(int index, qint64 at);
    static void noteDecoderProgress(MixerLane& lane, qint64 now);
    void feed(int index);
    void updateQuiet(MixerLane& lane, const float* samples, qint64 frames, qint64 startFrame);
    void reportPosition(int index, qint64 frame, bool force = false);

    // The chain of cues and its junctions (AirMixerCues.cpp).
    void waitForCue(int index, qint64 at);
    void checkMix(int index, qint64 at);
    void openCueWhenDue(int index);
    qint64 msUntilRowEnds(int index) const;
    static qint64 lengthMs(const Cue& cue);
    void openCue(Cue& cue);
    void failForWantOfDecoder(Cue& cue);
    bool cueIsReady() const;
    bool hasCueFor(int index) const { return m_cueLane == index && !m_cues.empty(); }
    bool hasAnswered(const Cue& cue) const;
    bool isOverdue(const Cue& cue, qint64 nowFrame, qint64 waitedFrames) const;
    SourceFailure whyNotReady(const Cue& cue) const;
    void noteDeathAhead(Cue& cue);
    void noteCueDeathsAhead();
    void passOverCue(int index);
    void reportCueFailure(Cue& cue);
    void startCue(int target, qint64 at);
    void dropCues();

    // The times a row sets (AirMixerMarks.cpp).
    qint64 framesBeforeMarks(int index, qint64 at) const;
    bool reachLimit(int index, qint64 at);
    void reachLimitsAtRest(qint64 from, qint64 end);
    void endAtLimit(int index, qint64 at);
    void startMarkedPieces(int index, qint64 sourceFrame, qint64 at);
    qint64 voiceoverStartFrame() const;
    void startVoiceover(qint64 at);
    void reportVoiceoverHeard(qint64 frame);
    void endRowMarks(int lane);

    const Output m_outputKind;
    HandOverQueue<std::function<void(AirMixer*)>> m_commands;
    // The commands being run, taken in a batch that fits its room.
    std::vector<std::function<void(AirMixer*)>> m_running;
    bool m_runningCommands = false;
    bool m_closed = false;  // shut down: commands are no longer run
    // Each lane's audio as mixed, for the reports: the air thread writes it
    // without allocating.
    std::array<std::unique_ptr<SampleRing>, laneCount> m_taps;
    ReportQueue<AirReport, ReportRules> m_reports;
    std::atomic_bool m_idle{true};  // the output takes no blocks: posting must wake the thread
    // Wakes the idle air thread for its commands: a counter the thread's
    // event loop watches, so that a wake-up allocates nothing on either
    // side (a queued call's event would be freed on the air thread, maybe
    // once it plays).
    int m_wakeFd = -1;
    QSocketNotifier* m_wakeNotifier = nullptr;
    QAudioFormat m_format;      // what the decoders deliver and the mix is made in
    QAudioFormat m_sinkFormat;
    QAudioDevice m_device;
    AudioOutputWorker* m_output = nullptr;
    bool m_outputRunning = false;
    quint64 m_outputSerial = 0;
    qint64 m_outputFrame = 0;  // output frame of the next frame mixed
    std::array<MixerLane, laneCount> m_lanes;
    // Per lane: the lane waits at the end of its source for its cue to be
    // ready, since this output frame.
    std::array<qint64, laneCount> m_cueWaitSince{-1, -1, -1};
    // Per lane: the lane must be mixed again for the current block (a mix
    // started it after its turn).
    std::array<bool, laneCount> m_remix{false, false, false};
    // The chain of cues, the first for m_cueLane; it never holds more than
    // maxCues, and keeps its room (as does the one a new chain replaces).
    std::vector<Cue> m_cues;
    std::vector<Cue> m_replacedCues;
    int m_cueLane = -1;
    VoiceoverMark m_voiceoverMark;
    // The deck lane whose row the voiceover on air belongs to; -1: none.
    int m_voiceoverRowLane = -1;
    // A voiceover started at its mark is told once it is heard (the output
    // frame of its start, -1 when none waits), right after the position of
    // its track there, as the window would have seen it start.
    qint64 m_voiceoverHeardAt = -1;
    quint64 m_voiceoverHeardSerial = 0;
    // Never let go on the air thread (the engine holds it as long).
    std::shared_ptr<InternalMixFeed> m_internalMix;
    int m_internalMixLane = -1;
    DecoderPool m_decoders;
    Releaser<Spent> m_releaser;
    std::span<float> m_mix;  // the caller's buffer, during take()
    std::vector<float> m_laneAudio;  // a lane's audio as taken from its decoder
    qint64 m_blockStart = 0;  // output frame of the block being mixed
    qint64 m_blockEnd = 0;
    bool m_mixing = false;  // take() is mixing its blocks

    // The first frame the output can still replace, as it told before this
    // take (-1: none, and outside a take).
    qint64 m_replaceableFrom = -1;
    // Frames before this are the output's for good: the internal mix has
    // them.
    qint64 m_finalFrame = 0;
    // Nothing is taken back from before this frame (see noteFixed()).
    qint64 m_fixedUntil = 0;
    // The take under way mixes again from this frame; -1: it only adds.
    qint64 m_remixFrom = -1;
    // During a take: the end of what was mixed before it.
    qint64 m_queueEnd = 0;
    ReplaceableMix m_replaceable;
    HeldInternalMix m_heldInternalMix;

    // What the last take changed of a lane's part of the queued frames.
    struct LaneChange
    {
        Change change = Change::None;
        qint64 from = 0;  // where the lane's new course begins
        qint64 cueWaitSince = -1;  // the lane's, before the take
        // The lane as the commands left it when the mix began: a lane that
        // changed in the mix itself (a junction, an end, a fade's stop) did
        // what cannot be undone.
        bool seenAtMix = false;
        quint64 serial = 0;
        quint64 sourceSerial = 0;
        bool playing = false;
        bool ended = false;
        // A refusal left the lane its new course as mixed: what it did
        // there stays done however often the piece is refused again.
        bool keptAsMixed = false;
    };
    // The queued frames as they were before the take changed them, from
    // the first it could change to the end of what was mixed; kept until
    // the output, having written the take's piece, tells what the next one
    // may replace.
    struct KeptQueue
    {
        bool kept = false;
        bool whole = false;  // every lane's part was kept
        qint64 from = 0;
        qint64 end = 0;
        int internalMixLane = -1;
        bool internalMixKept = false;
        std::array<LaneChange, laneCount> lanes;
    };
    KeptQueue m_keptQueue;
    bool m_pieceRefused = false;  // since the output last told what it may replace
};
