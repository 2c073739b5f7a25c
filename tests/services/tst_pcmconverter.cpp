#include "PcmConverter.h"
#include "TestMain.h"
#include "TestSignals.h"

#include <QAudioFormat>

#include <cstring>

namespace {

QList<qint16> samplesOf(const QByteArray& pcm)
{
    QList<qint16> samples(pcm.size() / 2);
    std::memcpy(samples.data(), pcm.constData(), size_t(samples.size()) * 2);
    return samples;
}

int peakOfChannel(const QList<qint16>& samples, int channels, int channel)
{
    int peak = 0;
    for (qsizetype i = channel; i < samples.size(); i += channels)
        peak = std::max(peak, std::abs(int(samples[i])));
    return peak;
}

QAudioBuffer stereoBuffer(qint16 left, qint16 right, int frames)
{
    QByteArray pcm(frames * 4, Qt::Uninitialized);
    auto* samples = reinterpret_cast<qint16*>(pcm.data());
    for (int f = 0; f < frames; ++f) {
        samples[2 * f] = left;
        samples[2 * f + 1] = right;
    }
    QAudioFormat format;
    format.setSampleRate(44100);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Int16);
    return QAudioBuffer(pcm, format);
}

}  // namespace

class PcmConverterTest : public QObject
{
    Q_OBJECT

private slots:
    void bringsBuffersToTheTarget_data();
    void bringsBuffersToTheTarget();
    void stereoBecomesMonoByAveraging();
    void captureBytesSplitAnywhereLoseNothing();
};

void PcmConverterTest::bringsBuffersToTheTarget_data()
{
    QTest::addColumn<int>("inRate");
    QTest::addColumn<int>("inChannels");
    QTest::addColumn<bool>("floatSamples");
    QTest::addColumn<int>("outRate");
    QTest::addColumn<int>("outChannels");

    QTest::newRow("same format passes through") << 44100 << 2 << false << 44100 << 2;
    QTest::newRow("float mono 48 kHz to stereo 44.1 kHz") << 48000 << 1 << true << 44100 << 2;
    QTest::newRow("22.05 kHz stereo to 44.1 kHz") << 22050 << 2 << false << 44100 << 2;
    QTest::newRow("44.1 kHz stereo to mono 48 kHz") << 44100 << 2 << false << 48000 << 1;
}

void PcmConverterTest::bringsBuffersToTheTarget()
{
    QFETCH(int, inRate);
    QFETCH(int, inChannels);
    QFETCH(bool, floatSamples);
    QFETCH(int, outRate);
    QFETCH(int, outChannels);

    PcmConverter converter;
    converter.setTarget(outRate, outChannels);
    QByteArray out;
    // Two seconds in blocks of 0.1 s, as the engine delivers them.
    for (int i = 0; i < 20; ++i)
        out += converter.convert(TestSignals::sineBuffer(0.1, inRate, inChannels, floatSamples, 440.0, 0.5));

    const QList<qint16> samples = samplesOf(out);
    const qsizetype frames = samples.size() / outChannels;
    // The resampler keeps a few frames back; nothing more goes missing.
    QVERIFY2(frames <= 2 * outRate && frames > 2 * outRate - 200, qPrintable(QString::number(frames)));
    for (int channel = 0; channel < outChannels; ++channel) {
        const int peak = peakOfChannel(samples, outChannels, channel);
        QVERIFY2(qAbs(peak - 16384) < 400, qPrintable(QString::number(peak)));
    }
    // A continuous tone stays continuous across block edges: past the
    // resampler's first few frames, no sample jumps further than the sine
    // itself can move between two frames.
    const int largestStep = int(16384 * 2 * M_PI * 440.0 / outRate) + 300;
    for (qsizetype f = 64; f < frames; ++f) {
        const int step = std::abs(samples[f * outChannels] - samples[(f - 1) * outChannels]);
        QVERIFY2(step <= largestStep, qPrintable(QStringLiteral("frame %1 jumps by %2").arg(f).arg(step)));
    }
}

void PcmConverterTest::stereoBecomesMonoByAveraging()
{
    PcmConverter converter;
    converter.setTarget(44100, 1);
    const QList<qint16> samples = samplesOf(converter.convert(stereoBuffer(16000, -8000, 100)));
    QCOMPARE(samples.size(), 100);
    QCOMPARE(samples.first(), qint16(4000));
    QCOMPARE(samples.last(), qint16(4000));
}

void PcmConverterTest::captureBytesSplitAnywhereLoseNothing()
{
    QAudioFormat format;
    format.setSampleRate(44100);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Float);
    const QAudioBuffer whole = TestSignals::sineBuffer(0.5, 44100, 2, true);
    const QByteArray bytes(whole.constData<char>(), whole.byteCount());

    PcmConverter reference;
    reference.setTarget(44100, 2);
    const QByteArray expected = reference.convert(bytes, format);

    PcmConverter converter;
    converter.setTarget(44100, 2);
    QByteArray pieces;
    for (qsizetype offset = 0; offset < bytes.size(); offset += 1237)
        pieces += converter.convert(bytes.mid(offset, 1237), format);
    QCOMPARE(pieces.size(), expected.size());
    QCOMPARE(pieces, expected);
}

OV_TEST_MAIN(PcmConverterTest)
#include "tst_pcmconverter.moc"
