#pragma once

#include "TimedMonitor.h"

#include <QAudioDevice>
#include <QByteArray>
#include <QProcess>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// The test's sound server (TestServices starts one for each test program
// that declares "sound" or "mic"): a null output ("ov_null") whose monitor
// can be recorded, and a capture device ("ov_mic") fed from a FIFO.
// PULSE_SERVER and OV_TEST_MIC_FIFO point to them.
namespace SoundServer {

// Whether the server answers (a test that needs it fails when it does not).
bool isAvailable();

// Holds the test's own sound server up for `ms` from now (it is stopped,
// and let go on by a thread of its own), as a busy machine can hold it:
// whoever asks it something meanwhile waits. False when the test has no
// server of its own.
bool holdFor(int ms);
// Whether a hold is still on: the server has not been let go on yet. A
// call that came back while it is answered nothing never waited for it.
bool isHeld();

// The null output and the FIFO input as the multimedia module lists them.
QAudioDevice nullOutput();
QAudioDevice fifoInput();

// The FIFO that feeds the capture device.
QString micFifoPath();

// Writes signed 16-bit mono 44.1 kHz PCM into the capture device's FIFO.
bool writeToMic(const QByteArray& pcm);

// Speaks signed 16-bit mono 44.1 kHz PCM into the capture device's FIFO at
// the pace it plays: 20 ms at a time on a fixed timetable, from a thread of
// its own at real-time priority where the system allows it. The capture
// device takes what comes when it comes, so a microphone fed piece by
// piece from a test thread that a busy machine holds up stutters where the
// speaker did not. speak() returns at once; spoken() tells when all of it
// is written and waitUntilSpoken() waits for that while events run.
class MicSpeaker
{
public:
    MicSpeaker() = default;
    ~MicSpeaker();
    MicSpeaker(const MicSpeaker&) = delete;
    MicSpeaker& operator=(const MicSpeaker&) = delete;

    bool speak(const QByteArray& pcm);
    bool spoken() const { return m_finished.load(); }
    // True once everything was written; false on a timeout or a write error.
    bool waitUntilSpoken(int timeoutMs = 60000);

private:
    void stop();

    std::thread m_thread;
    std::atomic_bool m_stop{false};
    std::atomic_bool m_finished{true};
    std::atomic_bool m_failed{false};
};

// Speaks `pcm` (see MicSpeaker) and waits until it is spoken, while events
// run; true when all of it was written.
bool speakIntoMic(const QByteArray& pcm);

// Runs one test function of the running test program again, in a child
// process that cannot reach the sound server, so the system there has no
// audio device at all. The child sees isWithoutSoundServer() true. Gives
// true when the child passed; its output lands in `output`.
bool rerunWithoutSoundServer(const QString& testFunction, QByteArray* output);
bool isWithoutSoundServer();

// The same, in a child that reaches a sound server of its own (started for
// the run and stopped after it) with one input, a silent source, and no
// output at all: an input there is found, but what it captures has nowhere
// to play. The child sees isWithInputOnlySoundServer() true.
bool rerunWithInputOnlySoundServer(const QString& testFunction, QByteArray* output);
bool isWithInputOnlySoundServer();

// Records what the null output (or another output of the server, by its
// sink name) plays, as signed 16-bit stereo 44.1 kHz PCM.
//
// By default the recording asks for a low latency, which keeps the output's
// own latency low as well, for precise timing; with `latencyMs` 0 the server
// picks it, as for an ordinary recording program, and the output runs as it
// does with nobody listening closely.
//
// The recorder must hear everything even while the test's own thread is
// blocked (a test that stalls the GUI thread on purpose) or the machine is
// busy: a thread of its own takes what it records (a TimedMonitor), and
// both run at real-time priority where the system allows it. start() may
// be called again after stop() for a new recording.
class MonitorRecorder
{
public:
    explicit MonitorRecorder(const QString& sink = QStringLiteral("ov_null"), int latencyMs = 20)
        : m_monitor(sink, latencyMs)
    {
    }
    bool start();
    QByteArray stop();
    // What was recorded so far, while it goes on.
    QByteArray heardSoFar() const { return m_monitor.pcm(); }

    // How much audio the last recording lacks (TimedMonitor::lostMs()).
    qint64 lostMs() const { return m_monitor.lostMs(); }

private:
    TimedMonitor m_monitor;
};

// The 10 ms windows of recorded audio (as MonitorRecorder gives it) whose
// peak lies within [low, high] of full scale.
int windowsWithPeak(const QByteArray& stereo, double low, double high);

// A sound server of the test's own, with a null output ("ov_null") like the
// shared one, that the test kills and starts again on the same address:
// what a sound-server restart (or crash) looks like to the program. A
// process uses it once it is made current, before anything in the process
// has asked for an audio device; recorders started afterwards record it.
class PrivateServer
{
public:
    // `modules`: more modules to load at every start, each with its
    // arguments (a capture source, say).
    explicit PrivateServer(const QStringList& modules = {});
    ~PrivateServer();
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    // Starts the server and waits until it answers.
    bool start();
    // Kills it at once, as a crash would.
    void kill();
    qint64 processId() const { return m_process.processId(); }
    // Stops it for `ms` (SIGSTOP, then SIGCONT from another thread): a
    // server that takes connections and commands and answers none.
    bool holdFor(int ms);
    bool isRunning() const;
    QString address() const;
    // PULSE_SERVER of this process (and the programs it starts) names it.
    void makeCurrent() const;

private:
    QString m_folder;
    QStringList m_modules;
    QProcess m_process;
};

// Holds a sound server up (stopped: it takes connections and commands and
// answers none) from its making until the test lets it go with release(),
// so that what the program does while the server is silent happens inside
// the hold however slow the machine. It goes on by itself only when this
// goes, or after `guardMs` as a hang guard. isHeld() counts it.
class Hold
{
public:
    static constexpr int defaultGuardMs = 120000;

    // The test's own server.
    explicit Hold(int guardMs = defaultGuardMs);
    // A server of the test's own.
    explicit Hold(const PrivateServer& server, int guardMs = defaultGuardMs);
    ~Hold() { release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // Whether the server is held now (false when there was none to hold).
    bool isOn() const { return m_on.load(); }
    // Lets the server go on, and comes back once it has.
    void release();

private:
    void hold(qint64 pid, int guardMs);

    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_releasing = false;
    std::atomic_bool m_on{false};
    std::thread m_letGo;  // lets the server go on at the release or the guard
};

// A module loaded into the server for one test, such as a second output
// ("module-null-sink", "sink_name=...") or input; unloaded when this goes.
class LoadedModule
{
public:
    explicit LoadedModule(const QStringList& arguments);
    ~LoadedModule() { unload(); }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool isLoaded() const { return !m_index.isEmpty(); }
    void unload();

private:
    QString m_index;
};

}  // namespace SoundServer
