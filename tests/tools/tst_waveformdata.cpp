/*
 * Checks how samples are reduced to min/max columns, how times map to columns and back, and what
 * loading a file leaves behind. The column and mapping tests are table driven and work on values
 * in memory, while the two load tests write audio fixtures into their own folders and read them
 * through load(). The tests share no state, so they can run in any order.
 */
#include "AudioFixtures.h"
#include "TestMain.h"
#include "ToolsTestSupport.h"
#include "WaveformData.h"

#include <cmath>

using namespace ToolsTestSupport;

// Qt Test runs the private slots as tests, except that a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row.
class WaveformDataTest : public QObject
{
    Q_OBJECT

private slots:
    void columns_data();
    void columns();
    void fewerFramesThanColumnsGiveOneColumnEach();
    void positionMapping_data();
    void positionMapping();
    void loadsAFile();
    void aFailedLoadLeavesNothing();
};

void WaveformDataTest::columns_data()
{
    QTest::addColumn<QList<float>>("samples");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("maxColumns");
    QTest::addColumn<QList<WaveformPeak>>("expected");

    // Column i starts at frame i * 10 / 3 in whole numbers, so the starts are 0, 3 and 6 and the
    // last column takes the extra frame.
    QTest::newRow("ten frames in three columns")
        << QList<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} << 1 << 3
        << QList<WaveformPeak>{{0, 2}, {3, 5}, {6, 9}};
    // The three stereo frames average to 0, 0.3 and -0.3, and the single column spans them all.
    QTest::newRow("channels are mixed to mono")
        << QList<float>{1.0f, -1.0f, 0.5f, 0.1f, -0.8f, 0.2f} << 2 << 1
        << QList<WaveformPeak>{{-0.3f, 0.3f}};
    QTest::newRow("opposite channels cancel")
        << QList<float>{1, -1, 1, -1, 1, -1, 1, -1} << 2 << 2
        << QList<WaveformPeak>{{0, 0}, {0, 0}};
    // Three samples in two channels hold one whole frame, so 0.9 must not show up in the peak.
    QTest::newRow("a trailing partial frame is ignored") << QList<float>{0.5f, 0.5f, 0.9f} << 2 << 4
                                                         << QList<WaveformPeak>{{0.5f, 0.5f}};
    // This row and the next three have no whole frame or no column to fill; the answer is an empty
    // list, with no division by zero.
    QTest::newRow("no samples") << QList<float>{} << 2 << 10 << QList<WaveformPeak>{};
    QTest::newRow("no channels") << QList<float>{1, 2} << 0 << 10 << QList<WaveformPeak>{};
    QTest::newRow("no columns") << QList<float>{1, 2} << 1 << 0 << QList<WaveformPeak>{};
    QTest::newRow("less than a frame") << QList<float>{1} << 2 << 10 << QList<WaveformPeak>{};
}

void WaveformDataTest::columns()
{
    QFETCH(QList<float>, samples);
    QFETCH(int, channels);
    QFETCH(int, maxColumns);
    QFETCH(QList<WaveformPeak>, expected);

    const QList<WaveformPeak> peaks = WaveformData::computePeaks(samples, channels, maxColumns);
    QCOMPARE(peaks.size(), expected.size());
    // The mean of two floats is rounded, so the values are compared within a tolerance.
    for (qsizetype i = 0; i < peaks.size(); ++i) {
        QVERIFY(std::abs(peaks.at(i).min - expected.at(i).min) < 1e-6);
        QVERIFY(std::abs(peaks.at(i).max - expected.at(i).max) < 1e-6);
    }
}

void WaveformDataTest::fewerFramesThanColumnsGiveOneColumnEach()
{
    // The length is given in seconds: 500 / 44100 makes 500 frames, well below the 1200 columns
    // asked for.
    const SampleBuffer samples = sine(100, 500.0 / 44100, 0.8, 44100, 2);
    const QList<WaveformPeak> peaks = WaveformData::computePeaks(samples, 2, 1200);
    QCOMPARE(peaks.size(), qsizetype(500));
    for (qsizetype i = 0; i < peaks.size(); ++i) {
        QCOMPARE(peaks.at(i).min, peaks.at(i).max);
        // Sample 2 * i is the first channel of frame i; it can stand for the mono mix only because
        // both channels carry the same sine.
        QCOMPARE(peaks.at(i).min, samples.at(2 * i));
    }
}

void WaveformDataTest::positionMapping_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<qint64>("durationMs");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<qint64>("index");
    // An input of its own for the way back, not tied to ms: "past the end" maps 900000 ms to index
    // 999 but column 1 to 200 ms.
    QTest::addColumn<int>("column");
    QTest::addColumn<qint64>("columnStartMs");

    QTest::newRow("middle") << 1000 << qint64(200000) << qint64(100000) << qint64(500) << 500 << qint64(100000);
    // Each column lasts 200000 / 1000 = 200 ms, so the end would give index 1000, which is held to
    // 999; that column starts at 999 * 200 = 199800 ms.
    QTest::newRow("the end is the last column") << 1000 << qint64(200000) << qint64(200000) << qint64(999) << 999 << qint64(199800);
    QTest::newRow("past the end") << 1000 << qint64(200000) << qint64(900000) << qint64(999) << 1 << qint64(200);
    QTest::newRow("before the start") << 1000 << qint64(200000) << qint64(-50) << qint64(0) << 0 << qint64(0);
    QTest::newRow("no duration") << 10 << qint64(0) << qint64(500) << qint64(0) << 3 << qint64(0);
    QTest::newRow("no columns") << 0 << qint64(5000) << qint64(500) << qint64(0) << 3 << qint64(0);
}

void WaveformDataTest::positionMapping()
{
    QFETCH(int, columns);
    QFETCH(qint64, durationMs);
    QFETCH(qint64, ms);
    QFETCH(qint64, index);
    QFETCH(int, column);
    QFETCH(qint64, columnStartMs);

    WaveformData data;
    // Only the number of peaks matters to the mapping, so default ones will do.
    data.peaks = QList<WaveformPeak>(columns);
    data.durationMs = durationMs;
    QCOMPARE(data.msToPeakIndex(ms), index);
    QCOMPARE(data.peakIndexToMs(column), columnStartMs);
}

void WaveformDataTest::loadsAFile()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("load"));
    const QString path = AudioFixtures::tone(folder + "/tone.flac", 5, 3.0, 0.8, 48000, 2);
    QVERIFY(!path.isEmpty());

    WaveformData data;
    QVERIFY(data.load(path, 1200));
    QCOMPARE(data.peaks.size(), qsizetype(1200));
    QCOMPARE(data.durationMs, qint64(3000));
    // A slow 5 Hz sine: the columns follow it, a quarter period in.
    const WaveformPeak quarter = data.peaks.at(data.msToPeakIndex(50));
    // 3000 ms in 1200 columns is 2.5 ms each, so 50 ms falls in column 20. A 5 Hz period lasts 200
    // ms, and its quarter is the crest at 0.8.
    QVERIFY(std::abs(quarter.max - 0.8) < 0.01);
}

void WaveformDataTest::aFailedLoadLeavesNothing()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("failed-load"));
    WaveformData data;
    // Old contents go in first, so the checks show that a failed load clears them.
    data.peaks = QList<WaveformPeak>(10);
    data.durationMs = 1234;
    QVERIFY(!data.load(folder + "/missing.mp3", 1200));
    QVERIFY(data.peaks.isEmpty());
    QCOMPARE(data.durationMs, qint64(0));

    // Set again because the failure before has already zeroed it, and the next check would
    // otherwise prove nothing.
    data.durationMs = 99;
    QVERIFY(!data.load(QString(), 1200));
    QCOMPARE(data.durationMs, qint64(0));
    QVERIFY(!data.load(AudioFixtures::corrupt(folder + "/corrupt.wav"), 1200));
    // A WAV without a single frame counts as a failed load too.
    QVERIFY(!data.load(writeWav16(folder + "/empty.wav", 44100, 2, {}), 1200));
    QVERIFY(data.peaks.isEmpty());
}

// The .moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file.
OV_TEST_MAIN(WaveformDataTest)
#include "tst_waveformdata.moc"
