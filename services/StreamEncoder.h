#pragma once

#include "FfmpegEncoder.h"
#include "PcmConverter.h"

#include <QAudioBuffer>
#include <QAudioFormat>
#include <QByteArray>
#include <QObject>
#include <QString>

// The MP3 of one output for the stream audience (the Icecast source, the
// built-in server, an archive file), made on that output's own thread at
// the air's pace and without ever waiting for ffmpeg: audio is brought to
// the encoder's format and handed to ffmpeg as it comes (FfmpegEncoder's
// feed), and the MP3 is handed on as ffmpeg makes it.
//
// ffmpeg runs a few steps above ordinary programs, below the sound server
// and the air's threads (AudioThreadPriority), so a busy machine lets it
// keep up; this queue gives it seconds to wait its turn in. While it starts
// (until its first MP3) the audio waits for it as long as an ffmpeg may
// take none before it is taken for hung (FfmpegEncoder::stalledFeedMs): on
// two cores busy with ordinary programs, an ffmpeg started beside the
// station's others takes seconds to load and set up, and a start-up is no
// reason to lose the listeners audio. Should a running ffmpeg fall behind,
// no more than mostWaitingMs of audio waits for it (beyond what its input
// pipe holds): what comes beyond is skipped, said once when it begins and
// once when ffmpeg has caught up, so that nothing piles up and the stream
// stays close to the air.
//
// Lives on its owner's thread; everything it reports comes from that
// thread's event loop, never from inside ffmpeg's own signals, so the owner
// may stop or finish it from any report.
class StreamEncoder : public QObject
{
    Q_OBJECT

public:
    static constexpr int mostWaitingMs = 3000;

    // `logPrefix` begins each log line ("Broadcast: " and so on).
    explicit StreamEncoder(const QString& logPrefix, QObject* parent = nullptr);
    ~StreamEncoder() override;

    // Starts ffmpeg for signed 16-bit PCM of this rate and channel count
    // (at least 1), encoding at `kbps`. Waits, on this thread, for ffmpeg to
    // start. A running encoder is stopped first.
    bool start(int sampleRate, int channels, int kbps);
    bool isRunning() const { return m_encoder.isRunning(); }
    int sampleRate() const { return m_sampleRate; }
    int channels() const { return m_encoder.channels(); }
    // ffmpeg's process id while it runs, else 0.
    qint64 processId() const { return m_encoder.processId(); }
    // Ends ffmpeg without its last MP3.
    void stop();
    // Ends ffmpeg's input without waiting: the rest of its MP3 still comes
    // as `mp3`, and `ended` says when ffmpeg has ended; finish() then
    // returns at once.
    void endInput();
    // Ends ffmpeg's input and returns the MP3 it had not handed on yet,
    // waiting on this thread until it has ended (FfmpegEncoder::finish).
    QByteArray finish();
    // The owner calls the waits for ffmpeg off when this says so
    // (FfmpegEncoder::setStopCheck).
    void setStopCheck(std::function<bool()> stopRequested) { m_encoder.setStopCheck(std::move(stopRequested)); }

    // Audio of any format, brought to the encoder's; true when it held
    // samples (silence keep-alives count only real audio).
    bool encode(const QAudioBuffer& buffer);
    // Bytes as a capture device gives them, in `format`.
    bool encode(const QByteArray& bytes, const QAudioFormat& format);
    // Signed 16-bit PCM already in the encoder's format.
    void encodePcm(const QByteArray& pcm);

signals:
    void mp3(const QByteArray& bytes);
    // ffmpeg ended by itself (or was ended as hung), or after endInput():
    // the stream has no encoder any more.
    void ended();
    void logMessage(const QString& text);

private:
    void takeOutput(quint64 run);
    void onEnded(quint64 run);

    QString m_prefix;
    FfmpegEncoder m_encoder;
    PcmConverter m_converter;
    int m_sampleRate = 44100;
    quint64 m_run = 0;  // counts starts and stops: a report of an old run is stale
    bool m_outputPosted = false;
    bool m_madeMp3 = false;  // ffmpeg of this run has started encoding
    bool m_skipping = false;
    qint64 m_skippedBytes = 0;
};
