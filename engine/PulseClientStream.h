#pragma once

class QAudioFormat;
struct pa_context;
struct pa_stream;

// What the client asks of each of its streams (PulseSink, PulseSource),
// always under its lock or on its loop thread.
class PulseClientStream
{
public:
    virtual ~PulseClientStream() = default;
    // No stream made on the server yet, and not failed: it waits for a
    // connection.
    virtual bool waitsForConnection() const = 0;
    // The connection is there: the stream is made on it.
    virtual void startOn(pa_context* context) = 0;
    // The connection it waited for will not come.
    virtual void failForNoServer() = 0;

    // Whether the sound server can take audio in this format.
    static bool canCarry(const QAudioFormat& format);

protected:
    // A stream of this format on the connection, named after the program
    // (else `fallbackName`) and tagged with its media role; null when the
    // format is not one the server takes or the stream cannot be made.
    static pa_stream* makeStream(pa_context* context, const QAudioFormat& format, const char* role,
                                 const char* fallbackName);
    // The stream reports nothing more, leaves the server and goes; `stream`
    // is null afterwards.
    static void dropStream(pa_stream*& stream);
    // A stream that failed while its connection stayed up, for want of its
    // device; one that fails with its connection is an outage instead.
    static bool failedForWantOfDevice(pa_stream* stream);
    // A stream that failed with its connection: the server went away. It
    // may have gone just before the stream was made, while the client still
    // took the connection for up.
    static bool failedWithItsConnection(pa_stream* stream);
};
