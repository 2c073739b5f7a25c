// The air mixer's making and its traffic with the other threads: the
// command queue it runs between blocks, the reports it hands over, and
// what the air has finished with, handed to the releaser to be freed there.
//
// The rest of the mixer is in files of their own, one concern each:
// AirMixerMixing.cpp (the mix, block by block), AirMixerLanes.cpp (the
// lanes' commands), AirMixerCues.cpp (the chain of cues and its
// junctions), AirMixerMarks.cpp (the times a row sets),
// AirMixerDecoders.cpp and AirMixerOutput.cpp.

#include "AirMixer.h"

#include "AudioOutputWorker.h"
#include "AudioPlayer.h"
#include "PulseClient.h"
#include "TouchedRoom.h"

#include <QCoreApplication>
#include <QScopedValueRollback>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace {

std::atomic<quint64> serialCounter{0};

// How much of each lane's audio waits for the GUI thread to take it: a
// GUI thread blocked longer than this loses what the engine forwards of it
// (meters, the internal mix), never what is heard.
constexpr qint64 tapSeconds = 10;
constexpr qint64 tapSamples = tapSeconds * 48000 * 2;
// The reports that wait for the GUI thread at most: what both deck lanes'
// taps hold (a buffer every 10 ms, 2 x 1000), their positions and the
// state changes, with a quarter of the room to spare. A GUI thread held up
// longer finds the queue thinned (see ReportQueue), never grown.
constexpr std::size_t reportRoom = 4096;
// Commands that wait at once before their queue needs more room (the
// poster makes it), and the most the air runs in one batch.
constexpr std::size_t commandRoom = 256;
// What the air has finished with waits for the releaser in a room this
// big: as many items as the air hands over in seconds of busy traffic,
// while the releaser frees them within milliseconds.
constexpr std::size_t spentRoom = 1024;
// What the junctions of a chain let go of at most: each cue, taken or
// passed over, and the lane's source a cue replaces. The room always keeps
// this much free for the chain on air, so its junctions find room without
// a command in between.
constexpr std::size_t mostSpentByJunctions = 2 * AirMixer::maxCues;
// The most a command costs the room: the command itself, what it lets go
// of (a new chain: the old source of each of its cues and each cue of the
// chain it replaces; a load: the lane's source and the chain it drops;
// each at most two for every cue of a chain), and the room the chain it
// sets keeps free for its junctions. A command runs only when there is
// room for this much beyond what the chain on air keeps: so what the air
// lets go of always finds room, however long the releaser is held up.
constexpr std::size_t mostSpentPerCommand = 1 + 2 * AirMixer::maxCues + mostSpentByJunctions;
// A decoder for every lane and for each cue of the longest chain.
constexpr int decoderCount = AirMixer::laneCount + AirMixer::maxCues;
// The sample rate buffers are first made for; a device of a higher rate
// makes them again when it is set.
constexpr int usualHighestRate = 48000;

}  // namespace

quint64 AirMixer::nextSerial()
{
    return ++serialCounter;
}

AirMixer::AirMixer(Output output, QObject* parent)
    : QObject(parent),
      m_outputKind(output),
      m_reports(reportRoom, ReportRules{&m_taps}),
      m_decoders(decoderCount, [this](const DecoderThread* const* decoder) { return decoderCallbacks(decoder); }),
      m_releaser(spentRoom, "AirReleaser", [this] { onRoomMade(); })
{
    // The sound server's client (and its thread) comes up here, not on the
    // air thread when the output opens.
    if (m_outputKind == Output::Sink)
        PulseClient::shared();
    const AudioOutputWorker::Timing timing{.sinkBufferMs = sinkBufferMs,
                                           .tickMs = tickMs,
                                           .waitsForOutput = true,
                                           .primesNewStream = true,
                                           .isAir = true,
                                           .streamKeepsTheBuffer = true,
                                           .requestMs = deviceLatencyMs,
                                           .replacesQueuedAudio = true};
    m_output = new AudioOutputWorker(this, timing, this);
    for (int lane = 0; lane < deckLaneCount; ++lane)
        m_taps[size_t(lane)] = std::make_unique<SampleRing>(tapSamples);
    m_commands.reserve(commandRoom);
    reserveTouched(m_running, commandRoom);
    reserveTouched(m_cues, maxCues);
    reserveTouched(m_replacedCues, maxCues);
    // Each lane has its decoder from the start, and always one (a cue that
    // goes on air brings its own, and the lane's goes back): only the cues
    // take theirs from the pool on the air.
    for (MixerLane& lane : m_lanes)
        lane.decoder = acquireDecoder();
    // The counter is made here, so posting may count on it from the start;
    // its watcher is made on the thread that watches it, the air thread the
    // mixer is moved to, so nothing of it (the connection's slot object
    // above all) is written on one thread and run on another. A wake-up
    // counted before then is seen as soon as the watcher is.
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd >= 0)
        QMetaObject::invokeMethod(this, &AirMixer::watchWakeUps, Qt::QueuedConnection);
    connect(m_output, &AudioOutputWorker::outputLost, this, &AirMixer::onOutputLost);
    connect(m_output, &AudioOutputWorker::outputBack, this, &AirMixer::onOutputBack);
    m_format = AudioPlayer::outputFormatFor({});
    m_format.setSampleFormat(QAudioFormat::Float);
    for (MixerLane& lane : m_lanes)
        lane.fade.setSampleRate(m_format.sampleRate());
    prepareBuffers();
}

// A lane's block, the kept mix and the held internal mix have room for the
// usual rates from the start, when the mixer is made, so that a device set
// while the air plays finds them made; they grow only for a device of a
// higher rate or more channels.
void AirMixer::prepareBuffers()
{
    const int roomRate = std::max(m_format.sampleRate(), usualHighestRate);
    const int roomChannels = std::max(m_format.channelCount(), 2);
    const qint64 blockSamples = (qint64(roomRate) * blockMs / 1000 + 1) * roomChannels;
    if (qint64(m_laneAudio.size()) < blockSamples)
        m_laneAudio.assign(size_t(blockSamples), 0.0f);
    m_replaceable.reserve(roomRate, roomChannels);
    m_heldInternalMix.reserve(roomRate, roomChannels, ReplaceableMix::keptMs);
    // What was mixed before is the output's for good: the kept frames are
    // made again in the new format.
    m_finalFrame = std::max(m_finalFrame, m_outputFrame);
    m_fixedUntil = std::max(m_fixedUntil, m_finalFrame);
    m_replaceable.prepare(m_format.sampleRate(), m_format.channelCount());
    m_heldInternalMix.prepare(m_format.sampleRate(), m_format.channelCount(), ReplaceableMix::keptMs);
}

// The output goes first, while the mixer is whole: a sink may run the event
// loop as it goes, and a command posted to the mixer must find it closed,
// not half destroyed.
AirMixer::~AirMixer()
{
    m_closed = true;
    QCoreApplication::removePostedEvents(this);
    m_decoders.stopAll();
    // What the air handed over is freed now; what it holds is freed with it.
    m_releaser.stop();
    delete std::exchange(m_output, nullptr);
    delete std::exchange(m_wakeNotifier, nullptr);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

// ------------------------------------------------------------- commands

// The thread is woken for the commands: while the output runs, it takes
// its next block at once (which runs them), so that a command is heard at
// the output's latency, not a tick later.
void AirMixer::post(std::function<void(AirMixer*)> command)
{
    m_commands.push(std::move(command));
    wakeUp();
}

// From any thread: the air thread runs its commands.
void AirMixer::wakeUp()
{
    if (m_wakeFd >= 0) {
        const quint64 one = 1;
        if (::write(m_wakeFd, &one, sizeof one) == sizeof one)
            return;
    }
    QMetaObject::invokeMethod(this, &AirMixer::runCommands, Qt::QueuedConnection);
}

// On the releaser's thread: commands waited for its room; while the output
// runs, the next block runs them anyway.
void AirMixer::onRoomMade()
{
    if (m_idle.load())
        wakeUp();
}

void AirMixer::watchWakeUps()
{
    if (m_closed)
        return;
    m_wakeNotifier = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read, this);
    connect(m_wakeNotifier, &QSocketNotifier::activated, this, &AirMixer::onWoken);
}

void AirMixer::onWoken()
{
    quint64 count = 0;
    [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &count, sizeof count);
    if (!m_idle.load() && m_outputRunning)
        m_output->tickNow();
    else
        runCommands();
}

// The commands run in batches that the releaser has room for, each command
// handed to it once it has run (see mostSpentPerCommand); those it has no
// room for yet wait, in order, for the next block, or, when the output
// takes none, for the releaser to say it has made room. A command may
// start the output, which mixes its first block at once (and does not run
// commands).
void AirMixer::runCommands()
{
    if (m_runningCommands || m_closed)
        return;
    QScopedValueRollback running(m_runningCommands, true);
    for (bool more = true; more;) {
        const std::size_t most = commandsThereIsRoomFor();
        if (most == 0) {
            m_releaser.tellWhenRoomIsMade();
            return;
        }
        more = runBatch(most);
    }
}

// At the end the air plays no more: every command still waiting runs, in
// order (a final stop among them), however little room the releaser has;
// what finds none is freed here, as the air may now.
void AirMixer::runLastCommands()
{
    if (m_runningCommands || m_closed)
        return;
    QScopedValueRollback running(m_runningCommands, true);
    while (runBatch(m_running.capacity())) {
    }
}

// Runs the oldest commands, at most `most`, each handed to the releaser
// once it has run; gives whether more wait.
bool AirMixer::runBatch(std::size_t most)
{
    const bool more = m_commands.takeUpTo(m_running, most);
    for (auto& command : m_running) {
        command(this);
        Spent spent;
        spent.command = std::move(command);
        handOver(spent);
    }
    m_running.clear();
    return more;
}

std::size_t AirMixer::commandsThereIsRoomFor() const
{
    const std::size_t free = m_releaser.freeRoom();
    if (free <= mostSpentByJunctions)
        return 0;
    return std::min(m_running.capacity(), (free - mostSpentByJunctions) / mostSpentPerCommand);
}

// On the air thread: what may hold the last reference to memory goes to
// the releaser to be freed there.
void AirMixer::letGo(QUrl&& source)
{
    if (source.isEmpty())
        return;
    Spent spent;
    std::swap(spent.source, source);
    handOver(spent);
}

void AirMixer::letGo(Cue&& cue)
{
    Spent spent;
    std::swap(spent.cue, cue);
    handOver(spent);
}

// A report the queue has no room for (the window away through a thousand
// state changes): freed by the releaser too, as long as that leaves the
// room the junctions keep; else (the releaser held up as well) where it is.
void AirMixer::letGo(AirReport&& report)
{
    if (m_releaser.freeRoom() <= mostSpentByJunctions)
        return;
    Spent spent;
    std::swap(spent.report, report);
    handOver(spent);
}

// The room cannot be full here (see mostSpentPerCommand); should it be,
// the item is freed where it is rather than grow anything.
void AirMixer::handOver(Spent& spent)
{
    m_releaser.handOver(spent);
}

// What the decks are told of a change cannot be taken back: nothing before
// it is replaced (see noteFixed()).
void AirMixer::report(AirReport report)
{
    if (report.role() == ReportRole::StateChange && report.kind != AirReport::Kind::Opened
        && report.kind != AirReport::Kind::StreamTitle && report.kind != AirReport::Kind::StartedAtMark)
        noteFixed();
    if (!m_reports.tryPush(report))
        letGo(std::move(report));
}

QAudioBuffer AirMixer::laneAudio(const AirReport& report) const
{
    if (!isLane(report.lane) || report.audio.channels <= 0 || report.audio.rate <= 0)
        return {};
    if (!m_taps[size_t(report.lane)])
        return {};
    const QByteArray samples = m_taps[size_t(report.lane)]->read(report.audio.position, report.audio.samples);
    if (samples.isEmpty())
        return {};
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Float);
    format.setSampleRate(report.audio.rate);
    format.setChannelCount(report.audio.channels);
    format.setChannelConfig(report.audio.channels == 1 ? QAudioFormat::ChannelConfigMono
                                                       : QAudioFormat::ChannelConfigStereo);
    return QAudioBuffer(samples, format, report.audio.startFrame * 1000000 / report.audio.rate);
}

AirReport AirMixer::laneReport(AirReport::Kind kind, int lane, quint64 serial) const
{
    AirReport report;
    report.kind = kind;
    report.lane = lane;
    report.serial = serial;
    if (isLane(lane))
        report.sequence = m_lanes[lane].commandSequence;
    return report;
}
