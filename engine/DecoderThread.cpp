#include "DecoderThread.h"

#include "AudioThreadPriority.h"
#include "TouchedRoom.h"

#include <algorithm>
#include <cstring>

#include <pthread.h>

namespace {

// Decoded audio kept ahead of the output: enough to ride out a slow disk or
// a network hiccup, small enough that a seek is cheap.
constexpr qint64 aheadSeconds = 3;

// Decode in pieces of about this many frames, so the output thread takes
// the lock rarely.
constexpr qint64 pieceFrames = 4096;

// How often an in-band stream title is looked for, in seconds of audio.
constexpr qint64 titleCheckSeconds = 1;

// Commands queued at once before the queue needs more room: opens, seeks
// (consecutive ones merge) and closes come one or two at a time.
constexpr std::size_t decoderCommandRoom = 16;

// Blocks of decoded audio kept at most: the seconds ahead come in blocks of
// pieceFrames, fewer when a command cuts decoding short.
constexpr std::size_t blockRoom = 256;

}  // namespace

QMediaMetaData DecoderThread::metaData(const OpenResult& result)
{
    QMediaMetaData data;
    auto put = [&data](QMediaMetaData::Key key, const QString& value) {
        if (!value.isEmpty())
            data.insert(key, value);
    };
    put(QMediaMetaData::Title, result.tags.title);
    put(QMediaMetaData::ContributingArtist, result.tags.artist);
    put(QMediaMetaData::AlbumTitle, result.tags.album);
    put(QMediaMetaData::Genre, result.tags.genre);
    put(QMediaMetaData::Comment, result.tags.comment);
    if (result.durationMs > 0)
        data.insert(QMediaMetaData::Duration, result.durationMs);
    return data;
}

DecoderThread::DecoderThread(Callbacks callbacks, const char* threadName)
    : m_callbacks(std::move(callbacks)), m_queue(blockRoom)
{
    m_spent.reserve(blockRoom);
    std::strncpy(m_threadName, threadName, sizeof m_threadName - 1);
    reserveTouched(m_commands, decoderCommandRoom);
    m_thread = std::thread([this] { run(); });
}

DecoderThread::~DecoderThread()
{
    stop();
}

void DecoderThread::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_abort = true;
    }
    m_wake.signal();
    if (m_thread.joinable())
        m_thread.join();
}

void DecoderThread::pushCommand(const Command& command)
{
    {
        std::lock_guard lock(m_mutex);
        // Opening and closing make any blocking read of the old source moot.
        if (command.type != CommandType::Seek)
            m_abort = true;
        if (command.type == CommandType::Open)
            m_answered = 0;
        // Consecutive seeks: only the last one matters.
        if (command.type == CommandType::Seek && !m_commands.empty()
            && m_commands.back().type == CommandType::Seek)
            m_commands.back() = command;
        else
            m_commands.push_back(command);
    }
    m_wake.signal();
}

void DecoderThread::open(const QUrl& source, quint64 sourceSerial, quint64 serial, qint64 startMs, int rate,
                         int channels)
{
    pushCommand({CommandType::Open, source, sourceSerial, serial, startMs, rate, channels});
}

void DecoderThread::seek(qint64 ms, quint64 serial)
{
    pushCommand({CommandType::Seek, {}, 0, serial, ms, 0, 0});
}

void DecoderThread::close(quint64 serial)
{
    pushCommand({CommandType::Close, {}, 0, serial, 0, 0, 0});
}

DecoderThread::Piece DecoderThread::take(quint64 serial, std::span<float> into, qint64 maxFrames, qint64 minFrames)
{
    // The audio is copied out; the blocks taken stay where they are until
    // the decoder thread drops them. Memory of the decoder's is thus only
    // ever freed by the decoder: the output thread runs raised, and freeing
    // it there could make it wait behind the decoder's own allocations.
    Piece piece;
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (serial != m_serial)
            return piece;
        if (m_queuedFrames < minFrames && !m_endOfStream)
            return piece;
        const qint64 room = qint64(into.size_bytes()) / m_frameBytes;
        qint64 wanted = std::min({maxFrames, m_queuedFrames, room});
        auto* out = reinterpret_cast<char*>(into.data());
        while (wanted > 0 && m_taken < m_queue.size()) {
            const DecodedBlocks::Block& front = m_queue.at(m_taken);
            const qint64 frontStart = front.startFrame + m_takenBytes / m_frameBytes;
            const qint64 frames = (front.samples.size() - m_takenBytes) / m_frameBytes;
            const qint64 n = std::min(frames, wanted);
            if (piece.frames == 0)
                piece.startFrame = frontStart;
            else if (frontStart != piece.startFrame + piece.frames)
                break;  // keep each piece contiguous in time
            std::memcpy(out + piece.frames * m_frameBytes, front.samples.constData() + m_takenBytes,
                        size_t(n * m_frameBytes));
            piece.frames += n;
            if (n == frames) {
                ++m_taken;
                m_takenBytes = 0;
            } else {
                m_takenBytes += n * m_frameBytes;
            }
            m_queuedFrames -= n;
            wanted -= n;
        }
        piece.endOfStream = m_taken >= m_queue.size() && m_endOfStream;
        wake = m_decoding && m_queuedFrames <= m_capacityFrames - pieceFrames;
    }
    // The decoding thread is woken once there is room for a piece, not for
    // every block the output takes: a wake-up is a system call on both
    // sides, and the air takes a block a lane every 10 ms.
    if (wake)
        m_wake.signal();
    return piece;
}

bool DecoderThread::hasAudio(quint64 serial, qint64 minFrames) const
{
    std::lock_guard lock(m_mutex);
    return serial == m_serial && (m_queuedFrames >= std::max<qint64>(minFrames, 1) || m_endOfStream);
}

qint64 DecoderThread::framesLeftAtEnd(quint64 serial) const
{
    std::lock_guard lock(m_mutex);
    return serial == m_serial && m_endOfStream ? m_queuedFrames : -1;
}

DecoderThread::Failure DecoderThread::failureOf(quint64 serial) const
{
    std::lock_guard lock(m_mutex);
    return serial == m_serial ? m_failure : Failure();
}

QString DecoderThread::streamTitle() const
{
    std::lock_guard lock(m_mutex);
    return m_title;
}

// Under the lock: how many of the oldest blocks were taken before the last
// m_keptTakenFrames taken.
std::size_t DecoderThread::blocksToDrop() const
{
    qint64 keptAfter = m_takenBytes / m_frameBytes;
    for (std::size_t block = m_taken; block-- > 0;) {
        if (keptAfter >= m_keptTakenFrames)
            return block + 1;
        keptAfter += m_queue.at(block).samples.size() / m_frameBytes;
    }
    return 0;
}

// Under the lock: the source frame take() gives next.
qint64 DecoderThread::takenPosition() const
{
    if (m_taken < m_queue.size())
        return m_queue.at(m_taken).startFrame + m_takenBytes / m_frameBytes;
    if (m_queue.size() == 0)
        return -1;
    const DecodedBlocks::Block& last = m_queue.at(m_queue.size() - 1);
    return last.startFrame + last.samples.size() / m_frameBytes;
}

bool DecoderThread::untake(quint64 serial, qint64 sourceFrame)
{
    std::lock_guard lock(m_mutex);
    if (serial != m_serial)
        return false;
    const qint64 position = takenPosition();
    if (position == sourceFrame)
        return true;
    if (position < sourceFrame)
        return false;
    // Back through the blocks taken, counting what is given back, as far
    // as the block that holds `sourceFrame`.
    const std::size_t last = std::min(m_taken, m_queue.size() - 1);
    qint64 givenBack = m_takenBytes / m_frameBytes;
    for (std::size_t block = last + 1; block-- > 0;) {
        const DecodedBlocks::Block& held = m_queue.at(block);
        const qint64 frames = held.samples.size() / m_frameBytes;
        if (block < m_taken)
            givenBack += frames;
        if (sourceFrame >= held.startFrame && sourceFrame < held.startFrame + frames) {
            const qint64 offset = sourceFrame - held.startFrame;
            m_queuedFrames += givenBack - offset;
            m_taken = block;
            m_takenBytes = offset * m_frameBytes;
            return true;
        }
    }
    return false;
}

// The blocks the output thread took before what it may take again go,
// freed here (outside the lock).
void DecoderThread::dropTakenPieces(std::unique_lock<PriorityInheritingMutex>& lock)
{
    const std::size_t count = blocksToDrop();
    m_queue.dropOldest(count, m_spent);
    m_taken -= count;
    lock.unlock();
    m_spent.clear();
    lock.lock();
}

// Under the lock: the queue goes; its memory is freed by the caller once
// the lock is let go (m_spent).
void DecoderThread::emptyQueue()
{
    m_queue.clear(m_spent);
    m_taken = 0;
    m_takenBytes = 0;
    m_queuedFrames = 0;
}

bool DecoderThread::wantsAudio() const
{
    return m_decoding && m_queuedFrames < m_capacityFrames && !m_queue.isFull();
}

// Nothing is freed under the lock: the output thread takes it too.
void DecoderThread::resetQueue(quint64 serial)
{
    Failure lastFailure;
    {
        std::lock_guard lock(m_mutex);
        emptyQueue();
        m_serial = serial;
        m_endOfStream = false;
        std::swap(lastFailure, m_failure);
        m_decoding = m_decoder && m_decoder->isOpen();
    }
    m_spent.clear();
}

void DecoderThread::run()
{
    // A thread started by the air would carry its name and its priority:
    // decoding runs ahead in bursts, and must never keep the output's own
    // raised thread waiting (see AudioThreadPriority).
    pthread_setname_np(pthread_self(), m_threadName);
    AudioThreadPriority::lowerCurrentThread();
    std::unique_lock lock(m_mutex);
    for (;;) {
        const unsigned int seen = m_wake.value();
        if (!m_quit && m_commands.empty() && !wantsAudio() && blocksToDrop() == 0) {
            lock.unlock();
            m_wake.waitAfter(seen);
            lock.lock();
            continue;
        }
        if (m_quit)
            return;
        if (blocksToDrop() > 0) {
            dropTakenPieces(lock);
            continue;
        }
        if (!m_commands.empty()) {
            const Command command = m_commands.front();
            m_commands.erase(m_commands.begin());
            const bool moreToOpen = std::any_of(m_commands.begin(), m_commands.end(),
                                                [](const Command& c) { return c.type != CommandType::Seek; });
            if (!moreToOpen)
                m_abort = false;
            lock.unlock();
            execute(command);
            lock.lock();
            continue;
        }
        lock.unlock();
        decodeSome();
        lock.lock();
    }
}

void DecoderThread::execute(const Command& command)
{
    switch (command.type) {
    case CommandType::Open: {
        m_source = command.source;
        m_sourceSerial = command.sourceSerial;
        m_lastStreamTitle.clear();
        setTitle(QString());
        m_framesSinceTitleCheck = 0;
        if (!m_decoder || m_decoder->outputRate() != command.rate
            || m_decoder->outputChannels() != command.channels)
            m_decoder = std::make_unique<AudioDecoder>(command.rate, command.channels);
        {
            // The output thread splits the queue by the frame size: audio of
            // the old size goes with it.
            std::lock_guard lock(m_mutex);
            emptyQueue();
            m_frameBytes = m_decoder->outputChannels() * int(sizeof(float));
            m_capacityFrames = aheadSeconds * m_decoder->outputRate();
            m_keptTakenFrames = keptTakenMs * m_decoder->outputRate() / 1000;
        }
        m_spent.clear();

        OpenResult result;
        result.sourceSerial = command.sourceSerial;
        result.ok = m_decoder->open(command.source, &m_abort, answeredCallback(command.sourceSerial));
        if (result.ok && command.ms > 0)
            m_decoder->seek(command.ms);
        if (result.ok) {
            result.durationMs = m_decoder->durationMs();
            result.seekable = m_decoder->isSeekable();
            result.tags = m_decoder->tags();
        } else {
            result.error = m_decoder->errorKind();
            result.errorString = m_decoder->errorString();
            m_decoder->close();
        }
        resetQueue(command.serial);
        // An open given up for a later command (another source, a close)
        // failed only because it was: the later command's outcome follows.
        const bool cancelled = !result.ok && m_abort;
        if (m_callbacks.opened && !cancelled)
            m_callbacks.opened(result);
        break;
    }
    case CommandType::Seek:
        if (m_decoder && m_decoder->isOpen() && !m_decoder->seek(command.ms) && command.ms == 0) {
            // A live stream cannot seek: back to its start means reconnecting.
            setAnswered(0);
            if (!m_decoder->open(m_source, &m_abort, answeredCallback(m_sourceSerial)) && !m_abort
                && m_callbacks.failed)
                m_callbacks.failed(m_sourceSerial, m_decoder->errorKind(), m_decoder->errorString());
        }
        resetQueue(command.serial);
        break;
    case CommandType::Close:
        if (m_decoder)
            m_decoder->close();
        m_source.clear();
        m_lastStreamTitle.clear();
        setTitle(QString());
        resetQueue(command.serial);
        break;
    }
}

// The source opened as `sourceSerial` has answered, unless a later command
// has given up on it meanwhile.
std::function<void()> DecoderThread::answeredCallback(quint64 sourceSerial)
{
    return [this, sourceSerial] {
        std::lock_guard lock(m_mutex);
        if (!m_abort)
            m_answered = sourceSerial;
    };
}

void DecoderThread::setAnswered(quint64 sourceSerial)
{
    std::lock_guard lock(m_mutex);
    m_answered = sourceSerial;
}

void DecoderThread::decodeSome()
{
    QByteArray samples;
    qint64 startFrame = 0;
    // A stream's audio goes out a packet at a time (see below).
    if (!m_decoder->isNetwork())
        samples.reserve(pieceFrames * m_frameBytes * 2);
    AudioDecoder::Status status = AudioDecoder::Status::Ok;
    while (samples.size() / m_frameBytes < pieceFrames) {
        QByteArray more;
        qint64 moreStart = 0;
        status = m_decoder->decode(more, moreStart);
        if (status != AudioDecoder::Status::Ok)
            break;
        if (samples.isEmpty())
            startFrame = moreStart;
        samples.append(more);
        // A stream's next read waits for its server: what has come goes to
        // the output first, or a stream that stops sending would keep the
        // last of its audio here.
        if (m_decoder->isNetwork())
            break;
        std::lock_guard lock(m_mutex);
        if (!m_commands.empty())
            break;  // a command waits: let it in quickly
    }

    m_framesSinceTitleCheck += samples.size() / m_frameBytes;
    if (m_framesSinceTitleCheck >= titleCheckSeconds * m_decoder->outputRate()) {
        m_framesSinceTitleCheck = 0;
        checkStreamTitle();
    }

    bool failed = false;
    {
        std::lock_guard lock(m_mutex);
        if (!samples.isEmpty()) {
            const qint64 frames = samples.size() / m_frameBytes;
            m_queuedFrames += frames;
            m_queue.push({std::move(samples), startFrame});
            m_framesDelivered.fetch_add(frames, std::memory_order_relaxed);
        }
        if (status == AudioDecoder::Status::EndOfStream) {
            m_endOfStream = true;
            m_decoding = false;
        } else if (status == AudioDecoder::Status::Error) {
            // What was decoded before the failure still plays.
            m_endOfStream = true;
            m_decoding = false;
            failed = !m_abort;
            if (failed)
                m_failure = {true, m_decoder->errorKind(), m_decoder->errorString()};
        }
    }
    if (failed && m_callbacks.failed)
        m_callbacks.failed(m_sourceSerial, m_decoder->errorKind(), m_decoder->errorString());
}

// The title the output thread may read; the old one is freed outside the
// lock.
void DecoderThread::setTitle(QString title)
{
    {
        std::lock_guard lock(m_mutex);
        m_title.swap(title);
    }
}

void DecoderThread::checkStreamTitle()
{
    const QString title = m_decoder->streamTitle();
    if (title.isEmpty() || title == m_lastStreamTitle)
        return;
    m_lastStreamTitle = title;
    setTitle(title);
    if (m_callbacks.streamTitle)
        m_callbacks.streamTitle(m_sourceSerial, title);
}
