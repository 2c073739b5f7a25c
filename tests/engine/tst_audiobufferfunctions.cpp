/*
 * Checks audioPeakLevels, toPcm16 and linearToDb against small buffers and values whose results
 * can be worked out by hand. makeBuffer packs literal samples into a QAudioBuffer, perFormat sends
 * each one through both the level and the PCM conversion, and pcmSamples unpacks the bytes for
 * comparison. No state is shared between the tests.
 */
#include "AudioBufferFunctions.h"
#include "TestMain.h"

#include <QAudioBuffer>
#include <QAudioFormat>

#include <cstring>

namespace {

// Samples are interleaved and copied byte for byte, so Sample must be the type that sampleFormat
// names; nothing here converts or checks it.
template <typename Sample>
QAudioBuffer makeBuffer(QAudioFormat::SampleFormat sampleFormat, int channels, const QList<Sample>& samples)
{
    QAudioFormat format;
    format.setSampleFormat(sampleFormat);
    format.setChannelCount(channels);
    format.setSampleRate(44100);
    QByteArray data(samples.size() * qsizetype(sizeof(Sample)), Qt::Uninitialized);
    std::memcpy(data.data(), samples.constData(), size_t(data.size()));
    return QAudioBuffer(data, format);
}

// Integer division drops an odd last byte, which is why perFormat compares the byte count before
// it compares the samples.
QList<qint16> pcmSamples(const QByteArray& pcm)
{
    QList<qint16> samples(pcm.size() / 2);
    std::memcpy(samples.data(), pcm.constData(), size_t(samples.size()) * 2);
    return samples;
}

}  // namespace


class AudioBufferFunctionsTest : public QObject
{
    Q_OBJECT

private slots:
    void perFormat_data();
    void perFormat();
    void linearToDb_data();
    void linearToDb();
    void silenceIsValidZero();
};

void AudioBufferFunctionsTest::perFormat_data()
{
    QTest::addColumn<QAudioBuffer>("buffer");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("right");
    QTest::addColumn<QList<qint16>>("pcm");

    // Left holds 0, 16384 and -8192, so its peak is 16384 / 32768 = 0.5; right reaches -32768,
    // which is 1.0.
    QTest::newRow("int16 stereo")
        << makeBuffer<qint16>(QAudioFormat::Int16, 2, {0, -32768, 16384, 0, -8192, 0}) << true << 0.5 << 1.0
        << QList<qint16>{0, -32768, 16384, 0, -8192, 0};
    // Levels stop at 1.0 and a mono channel counts for both sides. In PCM, 0.25 * 32767 = 8191.75
    // rounds to 8192, and -1.5 is held at -32768.
    QTest::newRow("float mono beyond full scale")
        << makeBuffer<float>(QAudioFormat::Float, 1, {0.25f, -1.5f}) << true << 1.0 << 1.0
        << QList<qint16>{8192, -32768};
    // Exactly -1.0 becomes -32767, not -32768: the scale is 32767 both ways.
    QTest::newRow("float limits") << makeBuffer<float>(QAudioFormat::Float, 1, {-1.0f, 2.0f, 0.5f}) << true << 1.0
                                  << 1.0 << QList<qint16>{-32767, 32767, 16384};
    // Unsigned samples rest at 128, so 192 is (192 - 128) / 128 = 0.5.
    QTest::newRow("uint8 mono") << makeBuffer<quint8>(QAudioFormat::UInt8, 1, {128, 192}) << true << 0.5 << 0.5
                                << QList<qint16>{0, 16384};
    QTest::newRow("uint8 zero is full scale")
        << makeBuffer<quint8>(QAudioFormat::UInt8, 1, {0, 128}) << true << 1.0 << 1.0 << QList<qint16>{-32767, 0};
    // The largest positive value falls just short of 1.0, as 2147483647 / 2147483648; the most
    // negative one reaches it.
    QTest::newRow("int32 extremes")
        << makeBuffer<qint32>(QAudioFormat::Int32, 2, {2147483647, -2147483647 - 1}) << true
        << 2147483647.0 / 2147483648.0 << 1.0
        << QList<qint16>{32767, -32767};
    QTest::newRow("int32 half") << makeBuffer<qint32>(QAudioFormat::Int32, 1, {1073741824}) << true << 0.5 << 0.5
                                << QList<qint16>{16384};
    // The third channel is nearly at full scale and would show in either level if it counted; the
    // PCM still keeps it.
    QTest::newRow("third channel ignored for levels")
        << makeBuffer<qint16>(QAudioFormat::Int16, 3, {8192, 4096, 32767}) << true << 0.25 << 0.125
        << QList<qint16>{8192, 4096, 32767};
    QTest::newRow("unknown format") << makeBuffer<qint16>(QAudioFormat::Unknown, 1, {1, 2}) << false << 0.0 << 0.0
                                    << QList<qint16>{};
    QTest::newRow("empty buffer") << QAudioBuffer() << false << 0.0 << 0.0 << QList<qint16>{};
    // The format is valid here, so the missing frames alone make the levels invalid.
    QTest::newRow("no frames") << makeBuffer<qint16>(QAudioFormat::Int16, 2, {}) << false << 0.0 << 0.0
                               << QList<qint16>{};
}

void AudioBufferFunctionsTest::perFormat()
{
    QFETCH(QAudioBuffer, buffer);
    QFETCH(bool, valid);
    QFETCH(double, left);
    QFETCH(double, right);
    QFETCH(QList<qint16>, pcm);

    const PeakLevels levels = audioPeakLevels(buffer);
    QCOMPARE(levels.valid, valid);
    QCOMPARE(levels.left, left);
    QCOMPARE(levels.right, right);

    const QByteArray converted = toPcm16(buffer);
    QCOMPARE(converted.size(), pcm.size() * 2);
    QCOMPARE(pcmSamples(converted), pcm);
}

void AudioBufferFunctionsTest::linearToDb_data()
{
    QTest::addColumn<double>("linear");
    QTest::addColumn<double>("db");

    QTest::newRow("full scale") << 1.0 << 0.0;
    QTest::newRow("half") << 0.5 << -6.0206;
    QTest::newRow("tenth") << 0.1 << -20.0;
    QTest::newRow("zero") << 0.0 << -100.0;
    QTest::newRow("negative") << -0.5 << -100.0;
    // 20 * log10(0.000001) is -120, which is raised to the floor of -100.
    QTest::newRow("below the floor") << 0.000001 << -100.0;
    QTest::newRow("at the floor") << 0.00001 << -100.0;
}

void AudioBufferFunctionsTest::linearToDb()
{
    QFETCH(double, linear);
    QFETCH(double, db);
    // The leading :: is needed because the test method of the same name hides the free function.
    QVERIFY2(qAbs(::linearToDb(linear) - db) < 0.001, qPrintable(QString::number(::linearToDb(linear))));
}

void AudioBufferFunctionsTest::silenceIsValidZero()
{
    // Silence has frames, so it is valid at 0.0, unlike the empty rows of perFormat, which give
    // the same levels but are invalid.
    const PeakLevels levels = audioPeakLevels(makeBuffer<float>(QAudioFormat::Float, 2, QList<float>(512, 0.0f)));
    QVERIFY(levels.valid);
    QCOMPARE(levels.left, 0.0);
    QCOMPARE(levels.right, 0.0);
}

OV_TEST_MAIN(AudioBufferFunctionsTest)
#include "tst_audiobufferfunctions.moc"
