#pragma once

#include "AudioDecoder.h"
#include "DecodedBlocks.h"
#include "PcmSource.h"
#include "PriorityInheritingMutex.h"
#include "WakeSignal.h"

#include <QByteArray>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Runs one AudioDecoder on a thread of its own and keeps a few seconds of
// decoded PCM ready for the output thread, so a slow disk, a network stall
// or a busy GUI thread never starves the sound card.
//
// Every piece of audio carries the serial of the command that produced it
// (open, seek, rewind, close); the output thread asks only for the serial it
// was told to play, so audio from before a seek or from the previous file is
// never heard.
//
// The output thread (which may be the air thread) allocates and frees
// nothing here: it copies audio into its own buffer, and its commands go
// into a queue that keeps its room. The decoding thread, named after what
// it decodes for, allocates and frees all the rest.
class DecoderThread : public PcmSource
{
public:
    struct OpenResult
    {
        quint64 sourceSerial = 0;
        bool ok = false;
        QMediaPlayer::Error error = QMediaPlayer::NoError;
        QString errorString;
        qint64 durationMs = 0;
        bool seekable = false;
        AudioDecoder::Tags tags;
    };

    struct Callbacks
    {
        std::function<void(const OpenResult&)> opened;
        // Decoding failed after a successful open (a broken file, a dropped
        // stream).
        std::function<void(quint64 sourceSerial, QMediaPlayer::Error, const QString&)> failed;
        std::function<void(quint64 sourceSerial, const QString& title)> streamTitle;
    };

    // The tags and length of an open source as a media player shows them.
    static QMediaMetaData metaData(const OpenResult& result);

    // `threadName` (15 characters at most) tells the thread apart from
    // the others of the program, in the system's list of threads.
    explicit DecoderThread(Callbacks callbacks, const char* threadName = "AudioDecoder");
    ~DecoderThread() override;

    // Ends the decoding thread for good (the destructor does it too): no
    // callback runs after it returns, and take() only hands out what is left.
    void stop();

    // Commands from the thread that owns the decoder (the GUI thread, or
    // the air thread for the mixer's decoders); each takes effect in order.
    void open(const QUrl& source, quint64 sourceSerial, quint64 serial, qint64 startMs, int rate, int channels);
    void seek(qint64 ms, quint64 serial);
    void close(quint64 serial);

    // From the output thread: up to `maxFrames` frames decoded for `serial`
    // (the position of the first one in frames from the start of the
    // source), or nothing while fewer than `minFrames` are ready and more
    // will come.
    Piece take(quint64 serial, std::span<float> into, qint64 maxFrames, qint64 minFrames = 0) override;

    // From the output thread: the audio of `serial` from `sourceFrame` on,
    // taken lately, is to be taken again (the output replaces what it had
    // queued of it). The last keptTakenMs taken stay for it; false when
    // `sourceFrame` is not among them (nothing changes then).
    bool untake(quint64 serial, qint64 sourceFrame);
    // How much of what was taken stays for untake().
    static constexpr qint64 keptTakenMs = 500;

    // Whether take() would give audio for `serial` now: `minFrames` are
    // decoded, or the source has ended.
    bool hasAudio(quint64 serial, qint64 minFrames) const;

    // How many frames the decoding thread has added to its queue since the
    // decoder was made, whatever the source: a count that grows for as long
    // as decoding makes progress, so a source that trickles in is told from
    // one that gave up. From any thread, without waiting.
    qint64 framesDelivered() const { return m_framesDelivered.load(std::memory_order_relaxed); }

    // Whether the source opened as `sourceSerial` has been reached: a
    // stream's server has answered, though its audio may still be to come.
    // From any thread, without waiting.
    bool hasAnswered(quint64 sourceSerial) const { return m_answered.load() == sourceSerial; }

    // Once the source of `serial` has been read to its end (a file's last
    // frame, a stream whose server closed the connection): the frames still
    // to be taken. -1 while there is more to read.
    qint64 framesLeftAtEnd(quint64 serial) const;

    // Why decoding of `serial` stopped early, once it has: the source ended
    // with an error after the audio still queued.
    struct Failure
    {
        bool failed = false;
        QMediaPlayer::Error error = QMediaPlayer::NoError;
        QString errorString;
    };
    Failure failureOf(quint64 serial) const;

    // The last in-band title of the open stream (empty for none), from any
    // thread.
    QString streamTitle() const;

private:
    enum class CommandType { Open, Seek, Close };
    struct Command
    {
        CommandType type = CommandType::Close;
        QUrl source;
        quint64 sourceSerial = 0;
        quint64 serial = 0;
        qint64 ms = 0;
        int rate = 0;
        int channels = 0;
    };

    void run();
    void execute(const Command& command);
    void decodeSome();
    bool wantsAudio() const;
    std::size_t blocksToDrop() const;
    qint64 takenPosition() const;
    void dropTakenPieces(std::unique_lock<PriorityInheritingMutex>& lock);
    void emptyQueue();
    void setTitle(QString title);
    void pushCommand(const Command& command);
    void resetQueue(quint64 serial);
    void checkStreamTitle();
    std::function<void()> answeredCallback(quint64 sourceSerial);
    void setAnswered(quint64 sourceSerial);

    Callbacks m_callbacks;
    std::unique_ptr<AudioDecoder> m_decoder;
    QUrl m_source;
    quint64 m_sourceSerial = 0;
    std::atomic_bool m_abort{false};
    // The source serial of the last open whose source answered; cleared
    // when another open is asked for. Written under m_mutex, read without.
    std::atomic<quint64> m_answered{0};
    // Written by the decoding thread as it queues audio, read without a lock.
    std::atomic<qint64> m_framesDelivered{0};
    QString m_lastStreamTitle;
    qint64 m_framesSinceTitleCheck = 0;

    // The output thread takes audio under this lock, at a raised priority.
    mutable PriorityInheritingMutex m_mutex;
    WakeSignal m_wake;  // taking audio and commands wake the decoding thread
    // Kept with room for a few commands: queueing one allocates nothing.
    std::vector<Command> m_commands;
    DecodedBlocks m_queue;       // guarded by m_mutex
    // Samples of blocks dropped under the lock, freed once it is let go; used
    // by the decoding thread only.
    std::vector<QByteArray> m_spent;
    // The first m_taken pieces of the queue, and m_takenBytes of the one
    // after, were taken by the output thread; guarded. The last
    // m_keptTakenFrames of them stay (see untake()).
    std::size_t m_taken = 0;
    qint64 m_takenBytes = 0;
    qint64 m_queuedFrames = 0;   // guarded
    quint64 m_serial = 0;        // serial of the queued audio, guarded
    bool m_endOfStream = false;  // guarded
    bool m_decoding = false;     // an open source that has more to give, guarded
    bool m_quit = false;         // guarded
    Failure m_failure;           // of the queued serial, guarded
    QString m_title;             // m_lastStreamTitle, guarded
    // Written under the lock by the decoder thread, which alone also reads
    // them without it.
    int m_frameBytes = 8;
    qint64 m_capacityFrames = 0;
    qint64 m_keptTakenFrames = 0;

    char m_threadName[16] = {};
    std::thread m_thread;
};
