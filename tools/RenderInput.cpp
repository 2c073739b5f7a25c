/*
 * Pulls decoded audio through a chain of steps: decodeNext() hands a chunk to convert(), which
 * changes the channel layout and passes it to deliver(), by way of resample() when the rates
 * differ; deliver() applies the cut and queues the frames that take() copies out. open() has to
 * come first, then setOutputFormat(), then fill() and take() in turn. m_state steers this: fill()
 * decodes only while it is Decoding, and finishSource() ends decoding while leaving queued frames
 * to be taken.
 */
#include "RenderInput.h"

#include "AudioDecoder.h"

#include <QByteArray>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Taken frames are dropped from the front of the waiting list in steps of
// at least this many samples, so the list is not moved for every take.
constexpr size_t compactSamples = 1 << 16;

qint64 framesIn(const QByteArray& chunk, int channels)
{
    return channels > 0 ? chunk.size() / qint64(sizeof(float)) / channels : 0;
}

}  // namespace

RenderInput::RenderInput(QString path, qint64 cutStartMs, qint64 cutLengthMs)
    : m_path(std::move(path)), m_cutStartMs(cutStartMs), m_cutLengthMs(cutLengthMs)
{
}

RenderInput::~RenderInput() = default;

bool RenderInput::openDecoder(std::unique_ptr<AudioDecoder>& decoder, RenderControl& control)
{
    // Only plain files: opening a named pipe or a device could block for good.
    const QFileInfo file(m_path);
    if (m_path.isEmpty() || !file.isFile()) {
        m_error = QStringLiteral("Not a file: ") + m_path;
        return false;
    }
    decoder = std::make_unique<AudioDecoder>(0, 0);  // the file's own rate and layout
    if (!decoder->open(QUrl::fromLocalFile(file.absoluteFilePath()), &control.abort)) {
        m_error = decoder->errorString();
        decoder.reset();
        return false;
    }
    return true;
}

bool RenderInput::open(RenderControl& control)
{
    if (m_state != State::Unopened)
        return gaveAudio();
    // Assumed until audio comes, so the error paths below need not set it.
    m_state = State::Failed;
    if (!openDecoder(m_decoder, control)) {
        if (control.stopping())
            m_state = State::Interrupted;
        return false;
    }
    QByteArray chunk;
    qint64 startFrame = 0;
    const AudioDecoder::Status status = m_decoder->decode(chunk, startFrame);
    control.beat();
    // A stop is looked at before the status, as it may be what made the decode fail.
    if (control.stopping()) {
        m_state = State::Interrupted;
    } else if (status == AudioDecoder::Status::Error) {
        m_error = m_decoder->errorString();
    } else if (status == AudioDecoder::Status::EndOfStream || framesIn(chunk, m_decoder->outputChannels()) < 1) {
        m_state = State::NoAudio;
    } else {
        // The format is settled by the first decoded audio: some codecs
        // only know their real rate then.
        m_sourceRate = m_decoder->outputRate();
        m_sourceChannels = m_decoder->outputChannels();
        const qint64 frames = framesIn(chunk, m_sourceChannels);
        const auto* samples = reinterpret_cast<const float*>(chunk.constData());
        m_firstChunk.assign(samples, samples + frames * m_sourceChannels);
        m_state = State::Decoding;
        return true;
    }
    m_decoder.reset();
    return false;
}

// Decodes the file with a second decoder, because m_decoder already stands past the first chunk
// and must keep its place. An error fails the input, since the step between output frames would
// rest on a wrong length.
bool RenderInput::countSourceFrames(RenderControl& control)
{
    std::unique_ptr<AudioDecoder> counter;
    if (!openDecoder(counter, control)) {
        m_state = control.stopping() ? State::Interrupted : State::Failed;
        return false;
    }
    qint64 samples = 0;
    QByteArray chunk;
    for (;;) {
        if (control.stopping()) {
            m_state = State::Interrupted;
            return false;
        }
        chunk.clear();
        qint64 startFrame = 0;
        const AudioDecoder::Status status = counter->decode(chunk, startFrame);
        control.beat();
        if (status == AudioDecoder::Status::EndOfStream)
            break;
        if (status == AudioDecoder::Status::Error) {
            m_error = counter->errorString();
            m_state = State::Failed;
            return false;
        }
        samples += chunk.size() / qint64(sizeof(float));
    }
    m_sourceFrames = samples / m_sourceChannels;
    return true;
}

bool RenderInput::setOutputFormat(int rate, int channels, RenderControl& control)
{
    if (m_state != State::Decoding || rate < 1 || channels < 1)
        return false;
    m_rate = rate;
    m_channels = channels;
    if (m_rate != m_sourceRate) {
        if (!countSourceFrames(control)) {
            m_decoder.reset();
            return false;
        }
        // As AudioRender::convertFormat: g = f * to / from, truncated, and
        // the first and last output frames are the first and last input ones.
        m_rateOutFrames = qint64(double(m_sourceFrames) * double(m_rate) / double(m_sourceRate));
        // 48000 frames at 48000 Hz become 44100 at 44100 Hz with a step of 47999 / 44099, so
        // output frame 44099 falls on input frame 47999. A single output frame sits at position 0
        // and divides by 1 here.
        m_rateStep = double(m_sourceFrames - 1) / double(m_rateOutFrames > 1 ? m_rateOutFrames - 1 : 1);
    }
    // The cut, in output frames, as renderSegments takes it.
    const qint64 startProduct = m_cutStartMs * m_rate;
    // 500 ms at 44100 Hz skip 22050 frames; a start short of one whole frame, or a negative one,
    // skips none.
    m_skip = startProduct >= 1000 ? startProduct / 1000 : 0;
    const qint64 lengthProduct = m_cutLengthMs * m_rate;
    // No length gives -1 rather than 0, because 0 means the cut is complete and would end the
    // input at once.
    m_remaining = m_cutLengthMs <= 0 || lengthProduct < 1000 ? -1 : lengthProduct / 1000;

    // The chunk from open() goes the same way as later ones; the rates and the cut must be set by
    // now, since convert() and deliver() read them.
    std::vector<float> first = std::move(m_firstChunk);
    m_firstChunk = {};
    convert(first.data(), qint64(first.size()) / m_sourceChannels);
    return true;
}

bool RenderInput::isOver() const
{
    return m_state != State::Decoding || m_remaining == 0;
}

// Chunks are queued whole, so more than `frames` may wait afterwards; fewer wait only when
// decoding ended, the cut is complete or a stop was asked for.
void RenderInput::fill(qint64 frames, RenderControl& control)
{
    while (m_state == State::Decoding && m_remaining != 0 && waiting() < frames) {
        if (control.stopping()) {
            finishSource(State::Interrupted);
            return;
        }
        decodeNext(control);
    }
    // A cut that has all it needs stops decoding there.
    if (m_remaining == 0 && m_state == State::Decoding)
        finishSource(State::Ended);
}

void RenderInput::decodeNext(RenderControl& control)
{
    QByteArray chunk;
    qint64 startFrame = 0;
    const AudioDecoder::Status status = m_decoder->decode(chunk, startFrame);
    control.beat();
    if (status == AudioDecoder::Status::EndOfStream) {
        finishSource(State::Ended);
    } else if (status == AudioDecoder::Status::Error) {
        m_error = m_decoder->errorString();
        finishSource(State::EndedByError);
    } else {
        convert(reinterpret_cast<const float*>(chunk.constData()), framesIn(chunk, m_sourceChannels));
    }
}

// m_sourceOver is set before the last resample(), which reads it to give up on frames that will
// not come. After a stop that pass is skipped.
void RenderInput::finishSource(State state)
{
    m_decoder.reset();
    m_state = state;
    m_sourceOver = true;
    if (m_rate != m_sourceRate && state != State::Interrupted)
        resample();
    m_rateIn = {};
}

void RenderInput::convert(const float* samples, qint64 frames)
{
    if (frames < 1)
        return;
    const float* converted = samples;
    if (m_sourceChannels != m_channels) {
        const int from = m_sourceChannels;
        const int to = m_channels;
        m_converted.resize(size_t(frames * to));
        for (qint64 f = 0; f < frames; ++f) {
            const float* frame = samples + f * from;
            float* target = m_converted.data() + f * to;
            if (from == 1) {
                std::fill(target, target + to, frame[0]);
            } else if (to == 1) {
                double sum = 0.0;
                for (int c = 0; c < from; ++c)
                    sum += frame[c];
                target[0] = float(sum / from);
            } else {
                // Channels go by index and the last one repeats: stereo to four gives 0, 1, 1, 1,
                // while six to two keeps 0 and 1.
                for (int c = 0; c < to; ++c)
                    target[c] = frame[std::min(c, from - 1)];
            }
        }
        converted = m_converted.data();
    }
    if (m_rate == m_sourceRate) {
        deliver(converted, frames);
        return;
    }
    // Kept across chunks, since an output frame may lie between the last frame of one chunk and
    // the first of the next.
    m_rateIn.insert(m_rateIn.end(), converted, converted + frames * m_channels);
    resample();
}

void RenderInput::resample()
{
    const int channels = m_channels;
    const qint64 received = m_rateInBase + qint64(m_rateIn.size()) / channels;
    std::vector<float> out;
    while (m_rateNext < m_rateOutFrames) {
        const double position = double(m_rateNext) * m_rateStep;
        const qint64 o = qint64(position);
        // The last input frame has no successor and stands in for it.
        const qint64 b = std::min(o + 1, m_sourceFrames - 1);
        if (b >= received || o >= received) {
            // A file shorter now than when it was counted ends here.
            if (m_sourceOver)
                m_rateNext = m_rateOutFrames;
            break;
        }
        // Position 1.25 mixes three quarters of frame 1 with one quarter of frame 2.
        const double t = position - double(o);
        const float* first = m_rateIn.data() + (o - m_rateInBase) * channels;
        const float* second = m_rateIn.data() + (b - m_rateInBase) * channels;
        for (int c = 0; c < channels; ++c)
            out.push_back(float(double(first[c]) + (double(second[c]) - double(first[c])) * t));
        ++m_rateNext;
    }
    if (!out.empty())
        deliver(out.data(), qint64(out.size()) / channels);

    // Input frames before the next output frame's are not needed again.
    const qint64 keepFrom = m_rateNext < m_rateOutFrames ? qint64(double(m_rateNext) * m_rateStep) : received;
    // Capped at what has arrived: with a step above 1 the next output frame may start beyond it.
    const qint64 drop = std::min(keepFrom, received) - m_rateInBase;
    // Erasing moves the rest, so it waits for 16384 samples (8192 stereo frames); m_rateInBase
    // moves along so that file positions still find their place in m_rateIn.
    if (drop > 0 && size_t(drop * channels) >= compactSamples / 4) {
        m_rateIn.erase(m_rateIn.begin(), m_rateIn.begin() + drop * channels);
        m_rateInBase += drop;
    }
}

void RenderInput::deliver(const float* frames, qint64 count)
{
    // Skipping comes before the limit, so skipped frames do not count towards the cut's length:
    // with 1000 to skip, a chunk of 4096 gives 3096.
    if (m_skip > 0) {
        const qint64 skipped = std::min(m_skip, count);
        m_skip -= skipped;
        frames += skipped * m_channels;
        count -= skipped;
    }
    if (m_remaining >= 0)
        count = std::min(count, m_remaining);
    if (count < 1)
        return;
    if (m_remaining > 0)
        m_remaining -= count;
    // Taken samples are dropped once they number 65536 and make up at least half the list, so the
    // move never copies more than it frees.
    if (m_outRead >= compactSamples && m_outRead * 2 >= m_out.size()) {
        m_out.erase(m_out.begin(), m_out.begin() + qint64(m_outRead));
        m_outRead = 0;
    }
    m_out.insert(m_out.end(), frames, frames + count * m_channels);
}

// `target` must have room for the frames moved, m_channels floats apiece. A result of 0 means only
// that nothing waits now; isOver() tells whether more can come.
qint64 RenderInput::take(float* target, qint64 maxFrames)
{
    const qint64 count = std::min(waiting(), maxFrames);
    if (count < 1)
        return 0;
    std::memcpy(target, m_out.data() + m_outRead, size_t(count * m_channels) * sizeof(float));
    m_outRead += size_t(count * m_channels);
    if (m_outRead == m_out.size()) {
        m_out.clear();
        m_outRead = 0;
    }
    return count;
}
