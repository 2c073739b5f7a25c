/*
 * Checks that an MP3 decoded in several stretches on several threads gives the same audio as one
 * decoding of the whole file. A generated recording goes through both decoders, and their frame
 * counts and waveform columns are compared, then the columns and duration that WaveformData loads
 * from the same path. Other tests cover the outcomes that yield no split decoding and, with small
 * hand-made runs, how columns are built across run borders. The fixtures share one folder, made
 * before the first test runs.
 */
#include "AudioFixtures.h"
#include "MonoRun.h"
#include "ParallelMonoDecoder.h"
#include "TestMain.h"
#include "WaveformData.h"
#include "WholeFileDecoder.h"

class ParallelMonoDecoderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyFrameOfTheWholeDecoding_data();
    void everyFrameOfTheWholeDecoding();
    void whatDoesNotSuitIsLeftToTheWholeDecoding();
    void runsLaidEndToEnd();

private:
    QString m_folder;
};

void ParallelMonoDecoderTest::initTestCase()
{
    m_folder = TestEnvironment::makeFolder("parallel");
}

void ParallelMonoDecoderTest::everyFrameOfTheWholeDecoding_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("bitrate");
    QTest::addColumn<int>("threads");

    QTest::newRow("stereo 44.1 kHz, four stretches") << 44100 << 2 << 70 << "192k" << 4;
    QTest::newRow("mono 48 kHz, two stretches") << 48000 << 1 << 60 << "64k" << 2;
    QTest::newRow("stereo, a low rate that leans on the reservoir") << 44100 << 2 << 45 << "48k" << 3;
}

// The stretches, decoded apart and laid end to end, hold the very frames of
// one decoding of the whole file, so the waveform's columns are the same.
void ParallelMonoDecoderTest::everyFrameOfTheWholeDecoding()
{
    QFETCH(int, sampleRate);
    QFETCH(int, channels);
    QFETCH(int, seconds);
    QFETCH(QString, bitrate);
    QFETCH(int, threads);

    // Rate, channels and bitrate tell the rows' files apart; the length and thread count are not
    // in the name.
    const QString path = m_folder + QString("/noise-%1-%2-%3.mp3").arg(sampleRate).arg(channels).arg(bitrate);
    // Noise with a tone whose level rises: every stretch sounds different.
    const QString source = QString("anoisesrc=c=pink:r=%1:a=0.3:s=5,volume='0.2+0.8*t/%2':eval=frame[n];"
                                   "sine=f=440:r=%1,volume=0.2[s];[n][s]amix=inputs=2:normalize=0")
                               .arg(sampleRate)
                               .arg(seconds);
    // Both sources run without end, so -t sets the length. The noise's level climbs from 0.2 to
    // 1.0 over exactly that time.
    QVERIFY(AudioFixtures::runFfmpeg({"-filter_complex", source, "-t", QString::number(seconds), "-ac",
                                      QString::number(channels), "-c:a", "libmp3lame", "-b:a", bitrate, path}));

    const std::atomic_bool abort = false;
    const ParallelMonoDecoder::Result split = ParallelMonoDecoder::decode(path, threads, abort);
    QCOMPARE(split.outcome, ParallelMonoDecoder::Outcome::Decoded);
    // One run per thread is expected, so a row's recording must be long enough for its thread
    // count: 70 s over four threads is 17.5 s each.
    QCOMPARE(qsizetype(split.runs.size()), qsizetype(threads));
    QCOMPARE(split.sampleRate, sampleRate);
    QCOMPARE(split.channels, channels);

    const WholeFileDecoder::Result whole = WholeFileDecoder::decode(path, 0);
    QCOMPARE(whole.outcome, WholeFileDecoder::Outcome::Decoded);
    // Equal counts come first, because the count is also the number of columns asked of both sides
    // below.
    QCOMPARE(split.frames, whole.framesDecoded);
    // One column per frame: every mixed frame, compared.
    const int frames = int(whole.framesDecoded);
    QCOMPARE(columnsOfRuns(split.runs, frames), WaveformData::computePeaks(whole.samples, channels, frames));

    WaveformData data;
    QVERIFY(data.load(path, 1500));
    QCOMPARE(data.peaks, WaveformData::computePeaks(whole.samples, channels, 1500));
    // Multiplied before dividing, to keep the milliseconds: 3087000 frames at 44100 Hz give 70000.
    QCOMPARE(data.durationMs, whole.framesDecoded * 1000 / sampleRate);
}

void ParallelMonoDecoderTest::whatDoesNotSuitIsLeftToTheWholeDecoding()
{
    const std::atomic_bool abort = false;
    const QString shortMp3 = AudioFixtures::tone(m_folder + "/short.mp3", 440, 10);
    const QString flac = AudioFixtures::tone(m_folder + "/long.flac", 440, 60);
    const QString corrupt = AudioFixtures::corrupt(m_folder + "/corrupt.mp3");
    const QString longMp3 = AudioFixtures::tone(m_folder + "/long.mp3", 440, 40);
    // An empty path means the tone could not be made; it must not pass for one of the cases below.
    QVERIFY(!shortMp3.isEmpty() && !flac.isEmpty() && !longMp3.isEmpty());

    for (const QString& path : {shortMp3, flac, corrupt, m_folder + "/missing.mp3", m_folder})
        QCOMPARE(ParallelMonoDecoder::decode(path, 4, abort).outcome, ParallelMonoDecoder::Outcome::Unsuitable);
    QCOMPARE(ParallelMonoDecoder::decode(longMp3, 1, abort).outcome, ParallelMonoDecoder::Outcome::Unsuitable);

    // A flag already raised gives Interrupted, not Unsuitable, so a caller can tell a decoding
    // called off from a file to be decoded whole.
    const std::atomic_bool stop = true;
    QCOMPARE(ParallelMonoDecoder::decode(longMp3, 4, stop).outcome, ParallelMonoDecoder::Outcome::Interrupted);
}

void ParallelMonoDecoderTest::runsLaidEndToEnd()
{
    // Ten frames over three runs (one empty), in three columns of 3, 3 and 4
    // frames: the middle column spans two runs.
    std::vector<MonoRun> runs(3);
    const float first[] = {0, 1, 2, 3};
    const float third[] = {4, -5, 6, 7, 8, 9};
    runs[0].appendInterleaved(first, 4, 1);
    runs[2].appendInterleaved(third, 6, 1);
    // Columns start at frames 0, 3 and 6, and the last takes the remainder. The middle one holds 3
    // from the first run and 4 and -5 from the third, hence {-5, 4}.
    QCOMPARE(columnsOfRuns(runs, 3), (QList<WaveformPeak>{{0, 2}, {-5, 4}, {6, 9}}));
    QCOMPARE(columnsOfRuns(runs, 0), QList<WaveformPeak>{});
    QCOMPARE(columnsOfRuns({}, 5), QList<WaveformPeak>{});

    // Blocks: a run of 200 frames with its extremes inside whole blocks and
    // at the edges of a stretch.
    MonoRun long_;
    std::vector<float> values(200, 0.0f);
    values[70] = 0.9f;
    values[130] = -0.8f;
    values[199] = 0.95f;
    long_.appendInterleaved(values.data(), 200, 1);
    QCOMPARE(qsizetype(long_.blocks.size()), qsizetype(3));
    // The end is exclusive: frame 199 with 0.95 stays out, so the highest is 0.9 from frame 70.
    QCOMPARE(long_.extremes(1, 199), (WaveformPeak{-0.8f, 0.9f}));
    // Starts just after the peak at 70 and ends just before the dip at 130, so a block's stored
    // extremes must not leak in from outside the range.
    QCOMPARE(long_.extremes(71, 130), (WaveformPeak{0.0f, 0.0f}));
    QCOMPARE(long_.extremes(0, 200), (WaveformPeak{-0.8f, 0.95f}));
}

OV_TEST_MAIN(ParallelMonoDecoderTest)
#include "tst_parallelmonodecoder.moc"
