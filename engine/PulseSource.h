#pragma once

#include "PulseClient.h"

#include <QAudioFormat>
#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct pa_context;
struct pa_stream;
struct pa_time_event;

// One capture stream from the sound server, on the program's own client
// (PulseClient): the microphone or line input, read by the live inputs, the
// DTMF monitor, the archive and the stream encoder.
//
// Opening never waits on the server: the stream is made at once and becomes
// ready (or fails) a moment later. One that is not ready within
// openTimeoutMs (a server that never answers, a device that never starts)
// fails then, so no owner is ever left waiting for it. A stream that fails
// stays failed: the owner lets it go and opens another. Captured audio
// gathers in the stream until the owner takes it, in room made when the
// stream is made; the oldest is dropped past a few seconds, so an owner
// that stops taking costs no more memory, and capturing allocates nothing.
//
// Threads: owned and used by one thread (its owner's). The client's loop
// thread captures into it and reports its state through atomics, and calls
// the owner's `notify` when audio or a new state is there (once until the
// next take()); `notify` must not block: it queues a call to the owner.
class PulseSource : private PulseClientStream
{
public:
    enum class State { Connecting, Ready, Failed };
    // Why a stream failed: no sound server (none to connect to, or it went
    // away), no such device (or none at all when the default was asked
    // for), not ready in time, or anything else (the device was removed
    // while capturing).
    enum class Failure { None, NoServer, NoDevice, TimedOut, Other };

    // The longest a stream may take to become ready.
    static constexpr int openTimeoutMs = 3000;

    // Opens a stream on the server's input named `device` (its source
    // name), or on the server's default input when it is empty, capturing
    // in `format` (the server converts), handed over in pieces of about
    // `fragmentMs`.
    PulseSource(const QByteArray& device, const QAudioFormat& format, std::function<void()> notify = {},
                int fragmentMs = 20);
    ~PulseSource() override;
    PulseSource(const PulseSource&) = delete;
    PulseSource& operator=(const PulseSource&) = delete;

    // The formats a stream can carry (sample formats the server knows).
    using PulseClientStream::canCarry;

    QAudioFormat format() const { return m_format; }
    State state() const { return m_state.load(); }
    Failure failure() const { return m_failure.load(); }
    // Waits at most `ms` for the stream to become ready or fail, and gives
    // its state then. It waits for word from the loop thread, never on the
    // server, so an owner may spend a moment on it where it used to open an
    // input synchronously.
    State waitUntilSettled(int ms);
    // The audio captured since the last take, in whole frames.
    QByteArray take();
    // The oldest captured audio, at most `most` bytes of it in whole frames,
    // copied to `into` and let go; gives how many bytes. Allocates nothing,
    // for an owner on an audio thread.
    qsizetype read(char* into, qsizetype most);

private:
    // From the client, under its lock.
    bool waitsForConnection() const override { return !m_stream && m_state.load() == State::Connecting; }
    void startOn(pa_context* context) override;
    void failForNoServer() override { fail(Failure::NoServer); }

    static Failure failureOf(pa_stream* stream);
    void fail(Failure failure);
    void setState(State state);
    void notifyOwner();
    void release();
    void onStateChange();
    void onReadable();
    void keep(const void* data, size_t bytes);
    void copyOut(char* into, qsizetype bytes);
    static void stateCallback(pa_stream* stream, void* self);
    static void readCallback(pa_stream* stream, size_t bytes, void* self);

    std::shared_ptr<PulseClient> m_client;
    QByteArray m_device;
    QAudioFormat m_format;
    std::function<void()> m_notify;
    int m_fragmentMs;
    int m_frameBytes;
    pa_stream* m_stream = nullptr;
    pa_time_event* m_openTimeout = nullptr;
    // What was captured and not taken yet: a ring of `m_held` bytes from
    // `m_readAt`, under the client's lock.
    std::vector<char> m_captured;
    qsizetype m_readAt = 0;
    qsizetype m_held = 0;
    std::atomic_bool m_notified{false};
    std::atomic<State> m_state{State::Connecting};
    std::atomic<Failure> m_failure{Failure::None};
    std::mutex m_settleMutex;
    std::condition_variable m_settled;
};
