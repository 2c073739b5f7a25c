#pragma once

#include <QByteArray>
#include <QMediaPlayer>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;
struct AVChannelLayout;

// Decodes one audio source (a local file in any format FFmpeg reads, or an
// http/https stream) to interleaved 32-bit float PCM at a fixed output rate
// and channel count. Synchronous and single-threaded: the player runs it on
// a thread of its own, the benchmark and the tests call it directly.
// Whatever the source does midway (a chained stream that changes its rate or
// layout), every frame comes out in the one output format.
class AudioDecoder
{
public:
    enum class Status { Ok, EndOfStream, Error };

    // Tags read at opening and, for Icecast/Shoutcast streams, the title the
    // stream announces in-band.
    struct Tags
    {
        QString title;
        QString artist;
        QString album;
        QString genre;
        QString comment;
    };

    // A rate or channel count of 0 or less keeps the source's own: the
    // format of its first decoded audio, known from outputRate() and
    // outputChannels() once open() has succeeded.
    AudioDecoder(int outputRate, int outputChannels);
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // Opens the source. `abort`, when given, is polled during blocking I/O
    // (network reads): setting it makes the call give up with an error.
    // `answered`, when given, is called as soon as the source is reached:
    // for a stream, once its server has answered, before any of its audio
    // has come.
    bool open(const QUrl& source, const std::atomic_bool* abort = nullptr,
              const std::function<void()>& answered = {});
    void close();
    bool isOpen() const { return m_format != nullptr; }
    // The source is a network stream, not a local file.
    bool isNetwork() const { return m_network; }

    QString errorString() const { return m_error; }
    // What kind of failure the last error was, in the media player's terms.
    QMediaPlayer::Error errorKind() const { return m_errorKind; }

    // Length in ms; 0 for a live stream or when the container does not say.
    qint64 durationMs() const { return m_durationMs; }
    bool isSeekable() const;
    Tags tags() const { return m_tags; }

    int outputRate() const { return m_outputRate; }
    int outputChannels() const { return m_outputChannels; }

    // Decodes the next packet(s) and appends at least one frame of output to
    // `out` unless the stream ended or failed. `startFrame` receives the
    // position (in output frames from the start of the source) of the first
    // frame appended.
    Status decode(QByteArray& out, qint64& startFrame);

    // Moves to `ms` so that the next decoded frame is the one at that time.
    bool seek(qint64 ms);

    // The stream title announced in-band by an Icecast/Shoutcast server
    // ("StreamTitle='...';"), or an empty text; cheap enough to poll.
    QString streamTitle() const;

private:
    bool fail(QMediaPlayer::Error kind, const QString& text, int code = 0);
    bool openCodec();
    bool openResampler();
    bool resamplerFitsFrame() const;
    void settleSourceFormat();
    Status receiveFrames(QByteArray& out, qint64& startFrame, bool& produced);
    void appendConverted(const AVFrame* frame, QByteArray& out, qint64& startFrame, bool& produced);
    void drainResampler(QByteArray& out, qint64& startFrame, bool& produced);
    bool serverClosedEndlessStream(int readResult) const;

    const int m_requestedRate;     // 0 = the source's own
    const int m_requestedChannels; // 0 = the source's own
    int m_outputRate;
    int m_outputChannels;
    bool m_formatSettled = false;  // the source's own format has been taken from its first frame

    AVFormatContext* m_format = nullptr;
    // A stream's connection, made before its format is read (FFmpeg leaves
    // closing it to us).
    AVIOContext* m_ownInput = nullptr;
    AVCodecContext* m_codec = nullptr;
    SwrContext* m_resampler = nullptr;
    // What the resampler was made for: a frame that differs needs a new one.
    int m_resamplerRate = 0;
    int m_resamplerFormat = -1;
    AVChannelLayout* m_resamplerLayout = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    int m_streamIndex = -1;

    QString m_error;
    QMediaPlayer::Error m_errorKind = QMediaPlayer::NoError;
    bool m_network = false;
    qint64 m_durationMs = 0;
    Tags m_tags;

    qint64 m_nextFrame = 0;       // output frame index of the next frame produced
    qint64 m_skipUntilFrame = -1;  // after a seek: drop output before this frame
    bool m_timestampPending = false;  // take the next frame's timestamp as the position
    bool m_inputEnded = false;
    bool m_drained = false;
    int m_badPackets = 0;
};
