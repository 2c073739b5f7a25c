/*
 * Cuts a byte stream at arbitrary places, passes the pieces through PcmFrameAligner and checks
 * that whole frames come out and the bytes join up to the same stream. The data rows vary the
 * frame size, from 1 byte (8-bit mono) to 24 (32-bit, six channels).
 */
#include "PcmFrameAligner.h"
#include "TestMain.h"

#include <QRandomGenerator>

class PcmFrameAlignerTest : public QObject
{
    Q_OBJECT

private slots:
    void partialFramesAreCarriedOver_data();
    void partialFramesAreCarriedOver();
};

void PcmFrameAlignerTest::partialFramesAreCarriedOver_data()
{
    QTest::addColumn<QAudioFormat::SampleFormat>("sampleFormat");
    QTest::addColumn<int>("channels");

    QTest::newRow("16-bit stereo") << QAudioFormat::Int16 << 2;
    QTest::newRow("float stereo") << QAudioFormat::Float << 2;
    QTest::newRow("8-bit mono") << QAudioFormat::UInt8 << 1;
    QTest::newRow("32-bit, six channels") << QAudioFormat::Int32 << 6;
}

void PcmFrameAlignerTest::partialFramesAreCarriedOver()
{
    QFETCH(QAudioFormat::SampleFormat, sampleFormat);
    QFETCH(int, channels);
    QAudioFormat format;
    format.setSampleFormat(sampleFormat);
    format.setChannelCount(channels);
    format.setSampleRate(44100);
    const int frameBytes = format.bytesPerFrame();

    QByteArray stream(1000 * frameBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < stream.size(); ++i)
        stream[i] = char(i * 7 + i / 251);

    // Reads that end anywhere, inside frames and between them.
    PcmFrameAligner aligner;
    aligner.setFormat(format);
    // The fixed seed makes the same cuts on every run, so a failure can be repeated.
    QRandomGenerator random(42);
    QByteArray out;
    for (qsizetype at = 0; at < stream.size();) {
        // The upper bound is exclusive: with 4-byte frames a read is 1 to 13 bytes. At least one
        // byte each time keeps the loop moving, and the minimum trims the last read.
        const qsizetype length = std::min<qsizetype>(random.bounded(1, 3 * frameBytes + 2), stream.size() - at);
        const QByteArray frames = aligner.take(stream.mid(at, length));
        QCOMPARE(frames.size() % frameBytes, 0);
        QVERIFY(aligner.keptBytes() < frameBytes);
        out += frames;
        at += length;
    }
    QCOMPARE(out, stream);  // nothing lost, nothing shifted
    // The stream is 1000 whole frames, so no remainder may be left.
    QCOMPARE(aligner.keptBytes(), 0);

    // A new format starts clean: half a frame of the old one is not kept.
    aligner.take(stream.left(frameBytes + 1));
    // Where a frame is longer than a byte, one byte is waiting now. Setting even the same format
    // must drop it, or the next frame would come out shifted by one byte.
    aligner.setFormat(format);
    QCOMPARE(aligner.take(stream.left(frameBytes)), stream.left(frameBytes));
}

OV_TEST_MAIN(PcmFrameAlignerTest)
#include "tst_pcmframealigner.moc"
