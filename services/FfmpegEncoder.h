#pragma once

#include "EncoderWatch.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QProcess;

// An MP3 encoder over an external ffmpeg process that reads raw PCM on its
// standard input and writes MP3 on its standard output. Its owner holds it by
// value and drives it from one thread, the one that started it, in one of two
// ways:
// - synchronously (encode): each call writes a block of PCM and returns
//   whatever MP3 ffmpeg has produced so far, waiting briefly for it. For
//   offline work that may wait (the audio file writer).
// - without waiting (feed): PCM goes to ffmpeg as the thread's event loop
//   lets it, and the notifier says when MP3 is there to take. For the
//   outputs that keep pace with the air on threads of their own.
//
// An ffmpeg that writes a file of its own (startToDescriptor, the offline
// writes) is waited for as long as it is alive and shows signs of life
// (EncoderWatch), however busy the machine: only one that ends badly or is
// quiet for stallLimitMs fails the write, and failureReason() says why. Its
// owner may call the write off (setStopCheck): every wait for it looks, and
// ends it at once. It ends with the thread that started it at the latest,
// so a program that ends (or a render's worker left to end alone) leaves
// no ffmpeg behind, writing into a file nobody will keep. finish() waits
// for an ffmpeg fed through its pipes in the same way, its MP3 arriving
// counting as a sign of life: the tail of a stream's archive file is
// recording too, and a starved ffmpeg may take many seconds to make it.
// Only its owner's own thread waits (the archive's, never the window's).
class FfmpegEncoder
{
public:
    // How long an ffmpeg that is waited for (one that writes a file of its
    // own, or one that finish() waits for) may show no sign of life (no
    // input taken, no output written, no processor time used) before it is
    // taken for hung. A starved ffmpeg, even at the render's lowered
    // priority behind a machine full of busy programs, shows one within
    // seconds; one that is stopped or deadlocked never does. A
    // minute tells the two apart beyond doubt, and still says why a render
    // failed before its own watch (AudioRender's, two minutes without
    // progress) gives up on it.
    static constexpr int stallLimitMs = 60000;
    // An ffmpeg that uses processor time but takes no input and writes
    // nothing for this many stall limits is caught in a loop: even a
    // starved start-up takes a small part of it.
    static constexpr int loopingStallLimits = 5;

    FfmpegEncoder();
    ~FfmpegEncoder();
    FfmpegEncoder(const FfmpegEncoder&) = delete;
    FfmpegEncoder& operator=(const FfmpegEncoder&) = delete;

    // Full path of the ffmpeg executable, searched anew at every call: the
    // environment variable ONDIRAVOX_FFMPEG when it names an existing file,
    // then the program's own folder, then the executable search path, then
    // the usual install paths. Empty when none is found.
    static QString locate();
    // The same search with the variable's value and the program's folder given.
    static QString locateFrom(const QString& environmentValue, const QString& programFolder);
    static bool isAvailable();

    // The twenty arguments ffmpeg is started with.
    static QStringList arguments(int sampleRate, int channels, int kbps, bool floatInput);
    // The arguments for an ffmpeg that writes the MP3 itself into the file
    // this process holds open at `descriptor` (and hands down to it). It
    // opens that descriptor's own file through /proc, "file:/proc/self/fd/N":
    // no name of a file goes in, so ffmpeg can reach no other file, and the
    // file stays seekable for the header ffmpeg writes last.
    static QStringList descriptorArguments(int sampleRate, int channels, int kbps, bool floatInput, int descriptor);

    // Starts ffmpeg for PCM of this rate, channel count (at least 1) and
    // sample format (signed 16-bit, or 32-bit float), encoding at kbps.
    // A process this encoder still has is stopped first.
    bool start(int sampleRate, int channels, int kbps, bool floatInput);
    // The same, but ffmpeg writes the MP3 into the file open at `descriptor`
    // (see descriptorArguments), which must stay open until finish();
    // encode() and finish() then return nothing, and encode() returns only
    // once ffmpeg has taken all of the PCM (offline work goes at the
    // encoder's pace, never piling up in memory).
    bool startToDescriptor(int sampleRate, int channels, int kbps, bool floatInput, int descriptor);

    // An ffmpeg fed without waiting that has taken none of the PCM waiting
    // for it for this long is hung: it is ended (see feed()).
    static constexpr int stalledFeedMs = 10000;

    // What an owner that feeds without waiting hears, in the thread that
    // started the encoder: MP3 is there to take (readOutput()), or ffmpeg
    // ended by itself (or was ended as hung). Set before start(); it holds
    // for every process started from then on.
    struct Notifier
    {
        std::function<void()> outputReady;
        std::function<void()> ended;
    };
    void setNotifier(Notifier notifier) { m_notifier = std::move(notifier); }

    // The process of every later start runs a few steps above ordinary
    // programs, below the sound server and the air's threads
    // (AudioThreadPriority::raiseStartingProgram): for the encoders of the
    // stream audience, fed live from the air. Where the system allows no
    // raise, the console is told once.
    void setKeepsPaceWithAir(bool keepsPace) { m_keepsPaceWithAir = keepsPace; }
    // Called, on the driving thread, whenever an ffmpeg shows a sign of
    // life while it is waited for (see stallLimitMs): a render's watch
    // counts that as progress.
    void setProgressHandler(std::function<void()> handler) { m_progress = std::move(handler); }
    // Asked, on the driving thread, all through every wait for an ffmpeg
    // that writes a file of its own (its start, its input, its end) and in
    // finish() for one fed through its pipes: once it answers true, ffmpeg
    // is ended at once and the write fails, so a render that is stopped is
    // not held by its encoder.
    void setStopCheck(std::function<bool()> stopRequested) { m_stopRequested = std::move(stopRequested); }
    // Another stall limit than stallLimitMs, for tests.
    void setStallLimitMs(int limitMs) { m_stallLimitMs = limitMs; }

    // A process exists (from a successful start until finish or stop).
    bool isRunning() const;
    // A process exists but ffmpeg has ended by itself (or was ended here as
    // hung): what is written to it is lost, and the owner should not count
    // its output as flowing.
    bool hasExited() const;
    qint64 processId() const;

    // Writes `frames` frames and returns the MP3 bytes collected meanwhile.
    // An ffmpeg that has stopped taking its input for a few seconds of audio is
    // ended here, and hasExited() then reports it.
    QByteArray encode(const char* data, int frames);
    // encode() of the whole frames in `pcm`; a trailing partial frame is dropped.
    QByteArray encodeBytes(const QByteArray& pcm);
    // Hands the whole frames of `pcm` to ffmpeg without waiting for it: they
    // go into its input as its pipe takes them, and the MP3 comes through
    // the notifier. False when ffmpeg is not running or the write failed.
    bool feed(const QByteArray& pcm);
    // PCM given to feed() that ffmpeg has not taken yet, in bytes.
    qint64 unfedBytes() const;
    // An ffmpeg that has taken none of the PCM waiting for it for
    // stalledFeedMs is hung: it is ended here (the notifier's `ended`
    // follows) and true is returned. feed() asks this itself; an owner that
    // holds audio back from a slow encoder asks it meanwhile.
    bool endIfHung();
    // Every MP3 byte that ffmpeg has written and nobody has taken yet.
    QByteArray readOutput();
    // Ends ffmpeg's input once what was fed has gone in, without waiting:
    // ffmpeg then makes the rest of the MP3, which comes through the
    // notifier as before, and the notifier's `ended` says when it has
    // ended. finish() then collects what is left at once.
    void endInput();
    // Ends the input and collects the rest of the MP3 until ffmpeg ends,
    // however long that takes while it shows signs of life (an ffmpeg that
    // writes its own file returns nothing); then releases the process. A
    // hung ffmpeg is ended after stallLimitMs of quiet, or at once when the
    // stop check answers true, and failureReason() says so.
    QByteArray finish();
    // Ends the process at once (it is killed), without collecting its
    // output, and releases it.
    void stop();

    // How the process that the last finish() released ended: true when ffmpeg
    // took all of its input and ended by itself with exit code 0, so
    // everything it was given is encoded and written. Otherwise the reason
    // says why not: the last line ffmpeg wrote on its standard error when it
    // wrote any, else how it ended (never empty then).
    bool finishedCleanly() const { return m_finishedCleanly; }
    QString failureReason() const { return m_failureReason; }

    int channels() const { return m_channels; }
    int bytesPerSample() const { return m_bytesPerSample; }

private:
    // `inherited`, when not -1, is a descriptor the process keeps.
    bool launch(const QStringList& arguments, int channels, bool floatInput, int inherited = -1);
    // Waits for an ffmpeg that writes its own file to start, as long as a
    // busy machine takes, unless the write is called off.
    bool waitForFileEncoderToStart();
    bool stopRequested() const { return m_stopRequested && m_stopRequested(); }
    // Kills ffmpeg and gives it a moment to go.
    void endNow();
    // Waits until ffmpeg has taken every byte written; ends a hung ffmpeg.
    bool drainInput();
    // After a wait for ffmpeg (one that writes its own file, or one that
    // finish() waits for): false when it has shown no sign of life for the
    // stall limit, or the stop check answers true, and it is then ended.
    bool stillWorthWaitingFor();
    // finish(): no deadline, the watch; for an ffmpeg fed through its pipes
    // the MP3 is collected as it comes.
    void waitForFileEncoderToEnd();
    void waitForPipeEncoderToEnd(QByteArray& mp3);
    // The MP3 ffmpeg has written on its standard output, counted for the watch.
    QByteArray collectOutput();
    QString describeFailure(const QString& lastErrorLine) const;
    void warnIfNotRaised();
    void silenceNotifier();

    std::unique_ptr<QProcess> m_process;
    int m_channels = 2;
    int m_bytesPerSample = 2;
    bool m_toFile = false;
    int m_outputDescriptor = -1;
    bool m_keepsPaceWithAir = false;
    bool m_inputLost = false;  // some PCM never reached ffmpeg
    bool m_stalled = false;    // ended here as hung
    bool m_stopped = false;    // ended here as its owner called the write off
    int m_quietForMs = 0;      // the quiet it was ended for, as hung
    bool m_finishedCleanly = false;
    QString m_failureReason;
    int m_stallLimitMs = stallLimitMs;
    std::function<void()> m_progress;
    std::function<bool()> m_stopRequested;
    qint64 m_inputTaken = 0;  // bytes ffmpeg has read of its input
    qint64 m_outputCollected = 0;  // bytes of MP3 taken from its standard output
    EncoderWatch m_watch;
    Notifier m_notifier;
    QElapsedTimer m_sinceInputTaken;  // feed(): since ffmpeg last took input
};
