#pragma once

#include <QAudioFormat>
#include <QByteArray>

class QAudioBuffer;
struct SwrContext;

// Brings audio of any sample format, rate and channel count to interleaved
// signed 16-bit PCM at one target rate and channel count, the format an
// encoder was started with. The engine delivers each track as it was decoded
// and a capture device may only offer its own format, while an MP3 stream
// must keep one format from start to end.
//
// Channels are mapped first (a mono source is copied to every channel, many
// channels are averaged down to mono, otherwise the first channels are kept),
// then the rate is converted with ffmpeg's resampler, whose state is kept
// between blocks so that a continuous input stays continuous.
class PcmConverter
{
public:
    PcmConverter();
    ~PcmConverter();
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    // Sets the output format and forgets any state.
    void setTarget(int sampleRate, int channels);

    // One decoded buffer; empty for a buffer toPcm16 cannot read.
    QByteArray convert(const QAudioBuffer& buffer);
    // Raw bytes as a capture device delivers them; a partial frame at the end
    // is kept and completed by the next call.
    QByteArray convert(const QByteArray& bytes, const QAudioFormat& format);

    // Forgets the resampler's state and any kept partial frame.
    void reset();

private:
    QByteArray fromPcm16(const QByteArray& pcm, int sampleRate, int channels);
    QByteArray remixed(const QByteArray& pcm, int channels) const;
    QByteArray resampled(const QByteArray& pcm, int sampleRate);
    bool prepareResampler(int inputRate);
    void releaseResampler();

    int m_targetRate = 44100;
    int m_targetChannels = 2;

    SwrContext* m_resampler = nullptr;
    int m_resamplerInputRate = 0;
    int m_resamplerChannels = 0;

    QByteArray m_partialFrame;
    QAudioFormat m_partialFormat;
};
