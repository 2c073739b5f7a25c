/*
 * Brings PCM audio to 16-bit samples at one target rate and channel count. Both convert overloads
 * lead to fromPcm16, which remixes the channels first and resamples afterwards, so the resampler
 * has the same channel count on both sides. An incomplete frame and the resampler's own history
 * carry over between calls, so a converter serves one continuous stream, and reset marks a break
 * in it.
 */
#include "PcmConverter.h"

#include "AudioBufferFunctions.h"

#include <QAudioBuffer>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}


PcmConverter::PcmConverter() = default;

PcmConverter::~PcmConverter()
{
    releaseResampler();
}

void PcmConverter::setTarget(int sampleRate, int channels)
{
    m_targetRate = sampleRate > 0 ? sampleRate : 44100;
    m_targetChannels = channels > 0 ? channels : 1;
    // prepareResampler does not compare the target rate, so without this reset an existing
    // resampler would go on producing the old one.
    reset();
}

void PcmConverter::reset()
{
    releaseResampler();
    m_partialFrame.clear();
}

QByteArray PcmConverter::convert(const QAudioBuffer& buffer)
{
    if (!buffer.isValid())
        return {};
    const QAudioFormat format = buffer.format();
    return fromPcm16(toPcm16(buffer), format.sampleRate(), qMax(format.channelCount(), 1));
}

QByteArray PcmConverter::convert(const QByteArray& bytes, const QAudioFormat& format)
{
    const int frameBytes = format.bytesPerFrame();
    if (frameBytes <= 0)
        return {};
    // Bytes left over from another format would shift every frame that follows.
    if (format != m_partialFormat) {
        m_partialFrame.clear();
        m_partialFormat = format;
    }
    // With 4-byte frames, 2 bytes kept and 9 new ones make 11: 8 are converted now and 3 wait for
    // the next call.
    QByteArray data = m_partialFrame + bytes;
    const qsizetype whole = data.size() - data.size() % frameBytes;
    m_partialFrame = data.mid(whole);
    data.truncate(whole);
    if (data.isEmpty())
        return {};
    return convert(QAudioBuffer(data, format));
}

QByteArray PcmConverter::fromPcm16(const QByteArray& pcm, int sampleRate, int channels)
{
    if (pcm.isEmpty())
        return {};
    const QByteArray mapped = channels == m_targetChannels ? pcm : remixed(pcm, channels);
    if (sampleRate == m_targetRate || sampleRate <= 0) {
        // A rate change back to the target leaves no resampler tail behind.
        releaseResampler();
        return mapped;
    }
    return resampled(mapped, sampleRate);
}

// A mono target gets the mean of the channels, summed in int because 30000 + 20000 exceeds 16 bits
// though the mean, 25000, fits. Other targets take source channel c % channels: mono is copied to
// both sides of stereo, while six channels to stereo keep the first two.
QByteArray PcmConverter::remixed(const QByteArray& pcm, int channels) const
{
    const qsizetype frames = pcm.size() / (qsizetype(channels) * 2);
    const auto* in = reinterpret_cast<const qint16*>(pcm.constData());
    QByteArray out(frames * m_targetChannels * 2, Qt::Uninitialized);
    auto* samples = reinterpret_cast<qint16*>(out.data());
    for (qsizetype f = 0; f < frames; ++f) {
        const qint16* frame = in + f * channels;
        qint16* target = samples + f * m_targetChannels;
        if (m_targetChannels == 1) {
            int sum = 0;
            for (int c = 0; c < channels; ++c)
                sum += frame[c];
            target[0] = qint16(sum / channels);
        } else {
            for (int c = 0; c < m_targetChannels; ++c)
                target[c] = frame[c % channels];
        }
    }
    return out;
}

bool PcmConverter::prepareResampler(int inputRate)
{
    // The resampler is kept while rate and channels stay the same, since it holds samples between
    // calls that a rebuild would drop.
    if (m_resampler && m_resamplerInputRate == inputRate && m_resamplerChannels == m_targetChannels)
        return true;
    releaseResampler();

    AVChannelLayout layout;
    av_channel_layout_default(&layout, m_targetChannels);
    const int made = swr_alloc_set_opts2(&m_resampler, &layout, AV_SAMPLE_FMT_S16, m_targetRate, &layout,
                                         AV_SAMPLE_FMT_S16, inputRate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (made < 0 || !m_resampler || swr_init(m_resampler) < 0) {
        releaseResampler();
        return false;
    }
    m_resamplerInputRate = inputRate;
    m_resamplerChannels = m_targetChannels;
    return true;
}

QByteArray PcmConverter::resampled(const QByteArray& pcm, int sampleRate)
{
    if (!prepareResampler(sampleRate))
        return {};
    const int inFrames = int(pcm.size() / (qsizetype(m_targetChannels) * 2));
    // This is an upper bound that includes samples still held from earlier calls, so the buffer is
    // cut afterwards to what was produced.
    const int capacity = swr_get_out_samples(m_resampler, inFrames);
    if (capacity <= 0)
        return {};
    QByteArray out(qsizetype(capacity) * m_targetChannels * 2, Qt::Uninitialized);
    const auto* in = reinterpret_cast<const uint8_t*>(pcm.constData());
    auto* target = reinterpret_cast<uint8_t*>(out.data());
    const int produced = swr_convert(m_resampler, &target, capacity, &in, inFrames);
    // Empty output need not mean failure: a short input may be held back entirely and come out
    // with a later call.
    if (produced <= 0)
        return {};
    out.truncate(qsizetype(produced) * m_targetChannels * 2);
    return out;
}

void PcmConverter::releaseResampler()
{
    if (m_resampler)
        swr_free(&m_resampler);
    m_resampler = nullptr;
    m_resamplerInputRate = 0;
    m_resamplerChannels = 0;
}
