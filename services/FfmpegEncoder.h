#pragma once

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
class FfmpegEncoder
{
public:
    // Overall limit of finish(): a process still running after it is killed.
    static constexpr int finishDeadlineMs = 5000;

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

    // A process exists (from a successful start until finish or stop).
    bool isRunning() const;
    // A process exists but ffmpeg has ended by itself: what is written to it
    // is lost, and the owner should not count its output as flowing.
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
    // Ends the input and collects the rest of the MP3 until ffmpeg ends, at
    // most finishDeadlineMs; then releases the process.
    QByteArray finish();
    // Ends the process at once (it is killed), without collecting its
    // output, and releases it.
    void stop();

    // How the process that the last finish() released ended: true when ffmpeg
    // took all of its input and ended by itself with exit code 0, so
    // everything it was given is encoded and written. The message is the last line ffmpeg wrote on its standard
    // error, when it wrote any.
    bool finishedCleanly() const { return m_finishedCleanly; }
    QString finishMessage() const { return m_finishMessage; }

    int channels() const { return m_channels; }
    int bytesPerSample() const { return m_bytesPerSample; }

private:
    // `inherited`, when not -1, is a descriptor the process keeps.
    bool launch(const QStringList& arguments, int channels, bool floatInput, int inherited = -1);
    // Waits until ffmpeg has taken every byte written; ends a hung ffmpeg.
    bool drainInput();
    void silenceNotifier();

    std::unique_ptr<QProcess> m_process;
    int m_channels = 2;
    int m_bytesPerSample = 2;
    bool m_toFile = false;
    bool m_inputLost = false;  // some PCM never reached ffmpeg
    bool m_finishedCleanly = false;
    QString m_finishMessage;
    Notifier m_notifier;
    QElapsedTimer m_sinceInputTaken;  // feed(): since ffmpeg last took input
};
