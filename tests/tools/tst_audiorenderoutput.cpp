#include "AudioFileWriter.h"
#include "AudioFixtures.h"
#include "AudioRender.h"
#include "FfmpegWrapper.h"
#include "MusicLibrary.h"
#include "TestMain.h"
#include "ToolsTestSupport.h"
#include "TrackParams.h"

#include <QSignalSpy>
#include <QTimer>

#include <cmath>

using namespace ToolsTestSupport;

namespace {

Track fileRow(const QString& path, const QString& artist = {}, const QString& title = {})
{
    Track track;
    track.filePath = path;
    track.artist = artist;
    track.title = title;
    return track;
}

Track commandRow(const QString& command)
{
    Track track;
    track.isCommand = true;
    track.command = command;
    return track;
}

Track streamRow(const QString& url)
{
    Track track;
    track.filePath = url;
    track.isStream = true;
    return track;
}

QStringList texts(const QSignalSpy& spy, int argument = 0)
{
    QStringList lines;
    for (const QList<QVariant>& call : spy)
        lines << call.at(argument).toString();
    return lines;
}

QList<int> percents(const QSignalSpy& progress)
{
    QList<int> values;
    for (const QList<QVariant>& call : progress)
        values << call.at(0).toInt();
    return values;
}

// A 2-second stereo ramp from 0 to 0.9, for checking where a cut starts.
QString rampWav(const QString& path, int frames, int sampleRate)
{
    QList<qint16> samples;
    for (int f = 0; f < frames; ++f) {
        const qint16 value = qint16(std::lround(0.9 * f / frames * 32768.0));
        samples << value << value;
    }
    return writeWav16(path, sampleRate, 2, samples);
}

int pcmOf(double value)
{
    return AudioFileWriter::toPcm16(float(value));
}

}  // namespace

class AudioRenderOutputTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void rendersRowsWithCrossfadesAndLevels();
    void theFirstDecodedRowFixesTheFormat_data();
    void theFirstDecodedRowFixesTheFormat();
    void aFirstRowShorterThanTheCrossfade();
    void nothingToRender();
    void rendersToMp3();
    void aRenderFailingMidwayKeepsTheOlderFile();
    void oneRenderAtATime();

    void segmentsAreCutAndJoined();
    void segmentLengths_data();
    void segmentLengths();
    void segmentsWithNothingToAssemble();
};

void AudioRenderOutputTest::initTestCase()
{
    QVERIFY(MusicLibrary::initialize());
}

void AudioRenderOutputTest::rendersRowsWithCrossfadesAndLevels()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("playlist"));
    const QString first = constantWav(folder + "/first.wav", 0.25, 44100, 44100, 2);
    const QString second = constantWav(folder + "/second.wav", -0.5, 44100, 44100, 2);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    TrackParams halfLevel;
    halfLevel.level = 0.5;
    TrackParams::save(second, halfLevel);

    const QList<Track> rows{fileRow(first, "Artist", "First"), commandRow("stop"),
                            streamRow("http://127.0.0.1:9/live"), fileRow(folder + "/missing.wav"),
                            fileRow(second, {}, "Second")};
    const QString out = folder + "/out.wav";
    AudioRender render;
    QSignalSpy log(&render, &AudioRender::logMessage);
    QSignalSpy progress(&render, &AudioRender::progress);
    QVERIFY(render.renderPlaylist(rows, out, 200, 192));

    QCOMPARE(texts(log), (QStringList{"Could not decode missing.wav", "Render: wrote out.wav (3 tracks)"}));
    QCOMPARE(percents(progress), (QList<int>{0, 20, 40, 95, 100}));
    QCOMPARE(texts(progress, 1), (QStringList{"Decoding Artist - First", "Decoding " + folder + "/missing.wav",
                                               "Decoding Second", "Writing out.wav", "Done"}));

    // 200 ms at 44100 Hz: the second row starts 8820 frames before the end
    // of the first, at half level in its fade-in too.
    const WavFile wav = readWav(out);
    QCOMPARE(wav.sampleRate, quint32(44100));
    QCOMPARE(wav.channels, quint16(2));
    constexpr int fade = 8820;
    constexpr int joinStart = 44100 - fade;
    QCOMPARE(wav.samples.size(), qsizetype((44100 + 44100 - fade) * 2));
    QCOMPARE(int(wav.samples.at(0)), pcmOf(0.25));
    QCOMPARE(int(wav.samples.at(2 * (joinStart - 1) + 1)), pcmOf(0.25));
    for (int i : {0, 1, fade / 3, fade / 2, fade - 1}) {
        const double angle = double(i) / fade * M_PI / 2;
        const double expected = 0.25 * std::cos(angle) + -0.5 * 0.5 * std::sin(angle);
        QVERIFY2(std::abs(wav.samples.at(2 * (joinStart + i)) - pcmOf(expected)) <= 1, qPrintable(QString::number(i)));
    }
    QCOMPARE(int(wav.samples.constLast()), pcmOf(-0.25));
}

void AudioRenderOutputTest::theFirstDecodedRowFixesTheFormat_data()
{
    QTest::addColumn<int>("firstRate");
    QTest::addColumn<int>("firstChannels");
    QTest::addColumn<int>("secondRate");
    QTest::addColumn<int>("secondChannels");
    QTest::addColumn<int>("outputRate");
    QTest::addColumn<int>("outputChannels");
    QTest::addColumn<QStringList>("resampled");

    QTest::newRow("raised to 44100 stereo")
        << 22050 << 1 << 44100 << 2 << 44100 << 2
        << QStringList{"Resampled First (22050 Hz/1ch -> 44100 Hz/2ch)"};
    QTest::newRow("a 48000 first row keeps its rate")
        << 48000 << 2 << 44100 << 2 << 48000 << 2
        << QStringList{"Resampled Second (44100 Hz/2ch -> 48000 Hz/2ch)"};
    QTest::newRow("more channels are kept")
        << 44100 << 6 << 44100 << 1 << 44100 << 6
        << QStringList{"Resampled Second (44100 Hz/1ch -> 44100 Hz/6ch)"};
}

void AudioRenderOutputTest::theFirstDecodedRowFixesTheFormat()
{
    QFETCH(int, firstRate);
    QFETCH(int, firstChannels);
    QFETCH(int, secondRate);
    QFETCH(int, secondChannels);
    QFETCH(int, outputRate);
    QFETCH(int, outputChannels);
    QFETCH(QStringList, resampled);

    const QString folder = TestEnvironment::makeFolder(QStringLiteral("format-") + QTest::currentDataTag());
    const QString first = constantWav(folder + "/first.wav", 0.25, firstRate / 2, firstRate, firstChannels);
    const QString second = constantWav(folder + "/second.wav", 0.5, secondRate / 2, secondRate, secondChannels);
    AudioRender render;
    QSignalSpy log(&render, &AudioRender::logMessage);
    QVERIFY(render.renderPlaylist({fileRow(first, {}, "First"), fileRow(second, {}, "Second")}, folder + "/out.wav", 0,
                                  192));

    QCOMPARE(texts(log), resampled + QStringList{"Render: wrote out.wav (2 tracks)"});
    const WavFile wav = readWav(folder + "/out.wav");
    QCOMPARE(int(wav.sampleRate), outputRate);
    QCOMPARE(int(wav.channels), outputChannels);
    // Each half second at the output rate, the levels kept by the conversion.
    QCOMPARE(wav.samples.size(), qsizetype(outputRate * outputChannels));
    QCOMPARE(int(wav.samples.at(outputChannels - 1)), pcmOf(0.25));
    QCOMPARE(int(wav.samples.constLast()), pcmOf(0.5));
}

void AudioRenderOutputTest::aFirstRowShorterThanTheCrossfade()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("short-first"));
    const QString first = constantWav(folder + "/first.wav", 0.25, 4410, 44100, 2);
    const QString second = constantWav(folder + "/second.wav", 0.5, 44100, 44100, 2);
    AudioRender render;
    QVERIFY(render.renderPlaylist({fileRow(first), fileRow(second)}, folder + "/out.wav", 2000, 192));

    // The second row starts at frame 0 and fades in over what there is.
    const WavFile wav = readWav(folder + "/out.wav");
    QCOMPARE(wav.samples.size(), qsizetype(44100 * 2));
    QCOMPARE(int(wav.samples.at(0)), pcmOf(0.25));
    const double angle = 44099.0 / 88200 * M_PI / 2;
    QVERIFY(std::abs(wav.samples.constLast() - pcmOf(0.5 * std::sin(angle))) <= 1);
}

void AudioRenderOutputTest::nothingToRender()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("nothing"));
    AudioRender render;
    QSignalSpy log(&render, &AudioRender::logMessage);
    QSignalSpy progress(&render, &AudioRender::progress);
    QVERIFY(!render.renderPlaylist({}, folder + "/empty.wav", 0, 192));
    QVERIFY(log.isEmpty());
    QVERIFY(progress.isEmpty());

    QVERIFY(!render.renderPlaylist({commandRow("stop"), commandRow("pause"), streamRow("http://127.0.0.1:9/a")},
                                   folder + "/none.wav", 0, 192));
    QCOMPARE(texts(log), QStringList{"Render: nothing to write"});
    QVERIFY(!QFileInfo::exists(folder + "/none.wav"));
    QVERIFY(!AudioRender::isRendering());
}

void AudioRenderOutputTest::rendersToMp3()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("mp3"));
    const QString first = AudioFixtures::tone(folder + "/a.flac", 440, 2.0, 0.5, 44100, 2);
    const QString second = AudioFixtures::tone(folder + "/b.mp3", 660, 2.0, 0.5, 44100, 2);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    AudioRender render;
    QVERIFY(render.renderPlaylist({fileRow(first), fileRow(second)}, folder + "/Out.MP3", 500, 192));

    const QMap<QString, QString> info = AudioFixtures::probe(folder + "/Out.MP3");
    QCOMPARE(info.value("codec_name"), QStringLiteral("mp3"));
    QCOMPARE(info.value("channels"), QStringLiteral("2"));
    const double seconds = info.value("duration").toDouble();
    QVERIFY2(std::abs(seconds - 3.5) < 0.1, qPrintable(info.value("duration")));
    QVERIFY(std::abs(info.value("bit_rate").toDouble() - 192000) < 10000);
}

void AudioRenderOutputTest::aRenderFailingMidwayKeepsTheOlderFile()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("failing"));
    const QString source = AudioFixtures::tone(folder + "/a.flac", 440, 20.0, 0.5, 44100, 2);
    QVERIFY(!source.isEmpty());
    AudioRender render;
    QSignalSpy firstLog(&render, &AudioRender::logMessage);
    QVERIFY2(render.renderPlaylist({fileRow(source)}, folder + "/show.mp3", 0, 128), qPrintable(texts(firstLog).join('\n')));
    const QByteArray earlier = readAll(folder + "/show.mp3");
    QVERIFY(earlier.size() > 100000);

    const FfmpegWrapper wrapper(folder, QStringLiteral("head -c 300000 > /dev/null; echo 'disk trouble' >&2; exit 1"));
    FfmpegWrapper::Use use(wrapper.path());
    QSignalSpy log(&render, &AudioRender::logMessage);
    QVERIFY(!render.renderPlaylist({fileRow(source), fileRow(source)}, folder + "/show.mp3", 0, 128));
    QCOMPARE(texts(log), QStringList{"Render: MP3 encoder failed: disk trouble"});
    QCOMPARE(readAll(folder + "/show.mp3"), earlier);
    QVERIFY(filesContaining(folder, ".part").isEmpty());
}

void AudioRenderOutputTest::oneRenderAtATime()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("one-at-a-time"));
    const QString source = AudioFixtures::tone(folder + "/a.flac", 440, 30.0, 0.5, 44100, 2);
    QVERIFY(!source.isEmpty());

    // A request served while the first render decodes asks for a second one.
    AudioRender second;
    QSignalSpy secondLog(&second, &AudioRender::logMessage);
    bool secondResult = true;
    bool sawRunning = false;
    QTimer::singleShot(0, this, [&] {
        sawRunning = AudioRender::isRendering();
        secondResult = second.renderSegments({RenderSegment{source, 0, 1000}}, folder + "/teaser.wav", 0, 192);
    });

    AudioRender first;
    QVERIFY(first.renderPlaylist({fileRow(source)}, folder + "/out.wav", 0, 192));
    QVERIFY(sawRunning);
    QVERIFY(!secondResult);
    QCOMPARE(texts(secondLog),
             QStringList{"Teaser: another render is still running; try again when it has finished"});
    QVERIFY(!QFileInfo::exists(folder + "/teaser.wav"));
    QVERIFY(!AudioRender::isRendering());

    // Once the first has finished, the next one runs.
    QVERIFY(second.renderSegments({RenderSegment{source, 0, 1000}}, folder + "/teaser.wav", 0, 192));
}

void AudioRenderOutputTest::segmentsAreCutAndJoined()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("segments"));
    const QString ramp = rampWav(folder + "/ramp.wav", 88200, 44100);
    const QString level = constantWav(folder + "/level.wav", -0.5, 88200, 44100, 2);
    QVERIFY(!ramp.isEmpty() && !level.isEmpty());

    const QList<RenderSegment> segments{{ramp, 500, 1000}, {level, 0, 0}, {ramp, 5000, 0}, {folder + "/gone.wav", 0, 0}};
    AudioRender render;
    QSignalSpy log(&render, &AudioRender::logMessage);
    QSignalSpy progress(&render, &AudioRender::progress);
    QVERIFY(render.renderSegments(segments, folder + "/teaser.wav", 0, 192));

    QCOMPARE(texts(log), (QStringList{"Could not decode gone.wav", "Teaser: wrote teaser.wav (4 elements)"}));
    QCOMPARE(percents(progress), (QList<int>{0, 25, 50, 75, 100}));
    QCOMPARE(texts(progress, 1), (QStringList{"Decoding ramp.wav", "Decoding level.wav", "Decoding ramp.wav",
                                               "Decoding gone.wav", "Done"}));

    // One second of the ramp from its frame 22050, then the whole level file
    // right after it; the cut beyond the end adds nothing.
    const WavFile wav = readWav(folder + "/teaser.wav");
    QCOMPARE(wav.samples.size(), qsizetype((44100 + 88200) * 2));
    const auto rampAt = [](int frame) { return pcmOf(std::lround(0.9 * frame / 88200 * 32768.0) / 32768.0); };
    QCOMPARE(int(wav.samples.at(0)), rampAt(22050));
    QCOMPARE(int(wav.samples.at(2 * 44099)), rampAt(22050 + 44099));
    QCOMPARE(int(wav.samples.at(2 * 44100)), pcmOf(-0.5));
    QCOMPARE(int(wav.samples.constLast()), pcmOf(-0.5));
}

void AudioRenderOutputTest::segmentLengths_data()
{
    QTest::addColumn<qint64>("startMs");
    QTest::addColumn<qint64>("lengthMs");
    QTest::addColumn<int>("frames");

    QTest::newRow("the whole file") << qint64(0) << qint64(0) << 88200;
    QTest::newRow("to the end") << qint64(1500) << qint64(0) << 22050;
    QTest::newRow("a length past the end stops there") << qint64(1500) << qint64(9000) << 22050;
    QTest::newRow("a negative start is the start") << qint64(-300) << qint64(100) << 4410;
    QTest::newRow("under one frame of length means to the end") << qint64(1000) << qint64(-5) << 44100;
}

void AudioRenderOutputTest::segmentLengths()
{
    QFETCH(qint64, startMs);
    QFETCH(qint64, lengthMs);
    QFETCH(int, frames);

    const QString folder = TestEnvironment::makeFolder(QStringLiteral("lengths-") + QTest::currentDataTag());
    const QString level = constantWav(folder + "/level.wav", 0.5, 88200, 44100, 2);
    AudioRender render;
    QVERIFY(render.renderSegments({RenderSegment{level, startMs, lengthMs}}, folder + "/out.wav", 300, 192));
    QCOMPARE(readWav(folder + "/out.wav").samples.size(), qsizetype(frames) * 2);
}

void AudioRenderOutputTest::segmentsWithNothingToAssemble()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("nothing-to-assemble"));
    const QString level = constantWav(folder + "/level.wav", 0.5, 4410, 44100, 2);
    AudioRender render;
    QSignalSpy log(&render, &AudioRender::logMessage);
    QSignalSpy progress(&render, &AudioRender::progress);
    QVERIFY(!render.renderSegments({}, folder + "/none.wav", 0, 192));
    QVERIFY(log.isEmpty() && progress.isEmpty());

    QVERIFY(!render.renderSegments({RenderSegment{level, 5000, 0}, RenderSegment{folder + "/gone.wav", 0, 0}},
                                   folder + "/none.wav", 0, 192));
    QCOMPARE(texts(log), (QStringList{"Could not decode gone.wav", "Teaser: nothing to assemble"}));
    QVERIFY(!QFileInfo::exists(folder + "/none.wav"));
}

OV_TEST_MAIN(AudioRenderOutputTest)
#include "tst_audiorenderoutput.moc"
