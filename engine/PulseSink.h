#pragma once

#include <QAudioFormat>
#include <QByteArray>

#include <atomic>
#include <memory>

#include "PulseClient.h"

struct pa_context;
struct pa_stream;

// One output stream to the sound server, on the program's own client
// (PulseClient), fed by pushing: the owner asks what the stream takes now
// and writes at most that.
//
// Opening never waits: the stream is made at once and becomes ready (or
// fails) a moment later, which the owner sees in status(). A stream that
// fails stays failed: the owner lets it go and opens another. Nothing here
// ever waits on the server; each call holds the client's loop lock for a
// moment of bookkeeping only (see PulseClient), so a thread of the air may
// call it.
//
// Threads: owned and used by one thread (an output worker's); the client's
// loop thread reports the stream's state to it through atomics.
class PulseSink : private PulseClientStream
{
public:
    enum class State { Connecting, Ready, Failed };
    // Why a stream failed: no sound server, no such device (or none at all
    // when the default was asked for), or anything else (the server went
    // away, the device was removed while playing).
    enum class Failure { None, NoServer, NoDevice, Other };

    struct Status
    {
        State state = State::Connecting;
        qsizetype writable = 0;  // bytes the stream takes now
        qint64 playedUs = 0;     // of this stream's audio played so far
        qint64 readBytes = 0;    // of this stream's audio the server has taken so far
    };

    // What replace() did.
    struct Replacement
    {
        qsizetype written = 0;  // bytes written, 0 when refused or not ready
        // The server had read too far into what was to be replaced: nothing
        // was written.
        bool refused = false;
        // Of what was written before, the bytes the server had not read
        // yet at that moment, as near as can be told (see heldAtServer()).
        qsizetype heldBytes = 0;
    };

    // Opens a stream on the server's output named `device` (its sink name),
    // or on the server's default output when it is empty.
    //
    // Without `requestBytes` it asks for a latency of `bufferBytes` in all:
    // the server splits it between what the stream holds (bufferBytes()
    // once ready) and the device's own buffer, and runs the device at that
    // latency while the stream is there, unless another client asks for a
    // lower one. The device then takes its part from the stream at once, so
    // what the stream holds drops to half of it before the server asks for
    // more.
    //
    // With `requestBytes`, the stream itself holds `bufferBytes` and the
    // server asks for `requestBytes` at a time, running the device no
    // further ahead than that: what the stream holds stays close to
    // `bufferBytes`, and a thread on the way to the device (the writer's,
    // the client's loop, the server's own) may be held up almost that long
    // before the device finds nothing to play.
    //
    // A device left at a long latency (a null output with nothing but a
    // slow recorder on it) plays out the long block it made before, up to
    // its old latency, before the new stream is heard.
    PulseSink(const QByteArray& device, const QAudioFormat& format, qsizetype bufferBytes, qsizetype requestBytes = 0);
    ~PulseSink() override;
    PulseSink(const PulseSink&) = delete;
    PulseSink& operator=(const PulseSink&) = delete;

    // The formats a stream can carry (sample formats the server knows).
    using PulseClientStream::canCarry;

    State state() const { return m_state.load(); }
    Failure failure() const { return m_failure.load(); }
    Status status();
    // Writes at most what the stream takes now; gives what was written.
    qsizetype write(const char* data, qsizetype bytes);
    // Writes over the last `backBytes` written and on past them as far as
    // the stream takes now: the server plays `data` from where those bytes
    // began. The owner chose them from what the server held a moment ago;
    // here, as the data goes, it is checked once more against what the
    // server holds now: the replaced bytes must begin at least
    // `marginBytes` past where the server reads (what it may read before
    // the data reaches it). Should they not (the owner's thread was held up
    // on the way, or the client's loop has not yet taken in the server's
    // latest requests), nothing is written: a server gives up the part of
    // a write that lies behind where it reads, so the data would play from
    // its middle. The result tells what the server holds, for the owner to
    // choose again.
    Replacement replace(const char* data, qsizetype bytes, qsizetype backBytes, qsizetype marginBytes);
    // A paused stream keeps what it holds and plays it on when resumed.
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }  // on the owner's thread
    // The most the stream holds (as the server set it, once ready).
    qsizetype bufferBytes() const { return m_bufferBytes.load(); }
    // How often the server came to play from the stream and found it
    // empty (and played silence instead), from any thread.
    qint64 underflows() const { return m_underflows.load(); }

private:
    qsizetype writeFrom(const char* data, qsizetype bytes, qsizetype backBytes, size_t writable);
    qsizetype heldAtServer(size_t writable) const;
    // From the client, under its lock.
    bool waitsForConnection() const override { return !m_stream && m_state.load() == State::Connecting; }
    void startOn(pa_context* context) override;
    void failForNoServer() override { fail(Failure::NoServer); }
    void fail(Failure failure);
    void release();
    void onStateChange();
    static void stateCallback(pa_stream* stream, void* self);
    static void underflowCallback(pa_stream* stream, void* self);

    std::shared_ptr<PulseClient> m_client;
    QByteArray m_device;
    QAudioFormat m_format;
    const qsizetype m_requestBytes;
    pa_stream* m_stream = nullptr;
    bool m_paused = false;  // written under the client's lock
    std::atomic<State> m_state{State::Connecting};
    std::atomic<Failure> m_failure{Failure::None};
    std::atomic<qsizetype> m_bufferBytes;
    std::atomic<qint64> m_underflows{0};  // counted on the client's loop thread
};
