// The MP3 writes of AudioRender (a playlist render, a list of cuts as teasers
// and voice-track trims make them, and the plain writer) against an ffmpeg
// that is held back or fails: a render is not live, so it waits for an
// encoder that is alive however long it is held, and one that fails says
// why. A render stopped meanwhile (the program closes) is not held by its
// encoder and leaves nothing behind.
#include "AudioFixtures.h"
#include "AudioRender.h"
#include "FfmpegWrapper.h"
#include "MusicLibrary.h"
#include "SeenProcess.h"
#include "TestMain.h"
#include "ToolsTestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>

#include <cmath>

using namespace ToolsTestSupport;

namespace {

// Longer than the five seconds an ffmpeg once had to finish its file in,
// far shorter than the time an encoder may show no sign of life.
constexpr int heldSeconds = 6;

QStringList texts(const QSignalSpy& spy)
{
    QStringList lines;
    for (const QList<QVariant>& call : spy)
        lines << call.at(0).toString();
    return lines;
}

Track fileRow(const QString& path)
{
    Track track;
    track.filePath = path;
    return track;
}

// One of the MP3 writes, from `source` to `out`: true when written; the
// render's log lines, or the writer's error, in `said`.
bool writeMp3(const QString& write, const QString& source, const QString& out, QStringList& said)
{
    AudioRender render;
    QSignalSpy log(&render, &AudioRender::logMessage);
    bool written = false;
    if (write == QLatin1String("render")) {
        written = render.renderPlaylist({fileRow(source)}, out, 0, 128);
    } else if (write == QLatin1String("cuts")) {
        written = render.renderSegments({RenderSegment{source, 0, 0}}, out, 0, 128);
    } else {
        SampleBuffer samples;
        int rate = 0;
        int channels = 0;
        if (!render.decodeFile(source, samples, rate, channels, AudioRender::decodeTimeoutMs))
            return false;
        QString error;
        written = AudioRender::writeAudioFile(samples, rate, channels, out, 128, &error);
        said = error.isEmpty() ? QStringList() : QStringList{error};
        return written;
    }
    said = texts(log);
    return written;
}

// What each write says when it failed for `reason`.
QStringList failureSaid(const QString& write, const QString& reason)
{
    if (write == QLatin1String("render"))
        return {QStringLiteral("Render: ") + reason};
    if (write == QLatin1String("cuts"))
        return {QStringLiteral("Teaser: ") + reason};
    return {reason};
}

}  // namespace

class AudioRenderEncoderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void aHeldBackEncoderIsWaitedFor_data();
    void aHeldBackEncoderIsWaitedFor();
    void aFailingEncoderSaysWhy_data();
    void aFailingEncoderSaysWhy();
    void aRenderClosedWhileFfmpegIsSlowLeavesNothing_data();
    void aRenderClosedWhileFfmpegIsSlowLeavesNothing();
};

void AudioRenderEncoderTest::initTestCase()
{
    QVERIFY(MusicLibrary::initialize());
}

void AudioRenderEncoderTest::aHeldBackEncoderIsWaitedFor_data()
{
    QTest::addColumn<QString>("write");   // render, cuts or writer
    QTest::addColumn<double>("seconds");  // of the source
    QTest::addColumn<QString>("body");    // of the wrapper around ffmpeg; <dir> is its folder

    const QString held = QString::number(heldSeconds);
    // ffmpeg itself starts late. A tenth of a second of audio fits in its
    // pipe, so the write waits for it only once the input has ended.
    const QString startsLate = QStringLiteral("sleep %1; exec /usr/bin/ffmpeg \"$@\"").arg(held);
    // All of the input is taken at once, then nothing comes of it for a
    // while: the file is written only after the input has ended.
    const QString endsLate =
        QStringLiteral("cat > \"<dir>/held.raw\"; sleep %1; exec /usr/bin/ffmpeg \"$@\" < \"<dir>/held.raw\"").arg(held);
    // ffmpeg is held midway: it gets the first 400 kB (of the 700 kB that
    // two seconds make), then nothing for a while, then the rest; meanwhile
    // it takes no input, writes nothing and uses no processor time. (ffmpeg
    // takes its input far faster than anything could stop it at a point of
    // it from outside.)
    const QString heldMidway =
        QStringLiteral("{ head -c 400000; sleep %1; cat; } | /usr/bin/ffmpeg \"$@\"").arg(held);
    QTest::newRow("render, ffmpeg starts late") << "render" << 0.1 << startsLate;
    QTest::newRow("render, ffmpeg ends late") << "render" << 0.1 << endsLate;
    QTest::newRow("render, ffmpeg held midway") << "render" << 2.0 << heldMidway;
    QTest::newRow("cuts, ffmpeg ends late") << "cuts" << 0.1 << endsLate;
    QTest::newRow("writer, ffmpeg starts late") << "writer" << 0.1 << startsLate;
    QTest::newRow("writer, ffmpeg ends late") << "writer" << 0.1 << endsLate;
    QTest::newRow("writer, ffmpeg held midway") << "writer" << 2.0 << heldMidway;
}

void AudioRenderEncoderTest::aHeldBackEncoderIsWaitedFor()
{
    QFETCH(QString, write);
    QFETCH(double, seconds);
    QFETCH(QString, body);

    const QString folder = TestEnvironment::makeRowFolder(QStringLiteral("held-"));
    const QString source = constantWav(folder + "/source.wav", 0.25, qint64(seconds * 44100), 44100, 2);
    const QString out = folder + "/show.mp3";
    const FfmpegWrapper wrapper(folder, QString(body).replace(QLatin1String("<dir>"), folder));
    FfmpegWrapper::Use use(wrapper.path());

    QStringList said;
    const bool written = writeMp3(write, source, out, said);
    QVERIFY2(written, qPrintable(said.join('\n')));
    if (write == QLatin1String("render"))
        QCOMPARE(said, QStringList{"Render: wrote show.mp3 (1 tracks)"});
    else if (write == QLatin1String("cuts"))
        QCOMPARE(said, QStringList{"Teaser: wrote show.mp3 (1 elements)"});
    const QMap<QString, QString> info = AudioFixtures::probe(out);
    QCOMPARE(info.value("codec_name"), QStringLiteral("mp3"));
    QVERIFY2(std::abs(info.value("duration").toDouble() - seconds) < 0.06, qPrintable(info.value("duration")));
    QVERIFY(filesContaining(folder, ".part").isEmpty());
}

void AudioRenderEncoderTest::aFailingEncoderSaysWhy_data()
{
    QTest::addColumn<QString>("write");
    QTest::addColumn<double>("seconds");  // of the source
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("reason");

    struct Failure
    {
        const char* name;
        double seconds;
        const char* body;
        const char* reason;
    };
    // Two seconds of audio are more than ffmpeg's pipe holds: an ffmpeg that
    // ends without reading them is seen to have left some behind.
    const Failure failures[] = {
        {"says why", 0.1, "cat > /dev/null; echo 'disk trouble' >&2; exit 1", "MP3 encoder failed: disk trouble"},
        {"ends with an exit code", 0.1, "cat > /dev/null; exit 3", "MP3 encoder failed: ffmpeg ended with exit code 3"},
        {"is killed", 0.1, "cat > /dev/null; kill -KILL $$", "MP3 encoder failed: ffmpeg crashed or was killed"},
        {"ends before its input", 2.0, "head -c 1000 > /dev/null; exit 0",
         "MP3 encoder failed: ffmpeg ended before it had taken all of the audio"},
    };
    for (const char* write : {"render", "cuts", "writer"}) {
        for (const Failure& failure : failures) {
            QTest::addRow("%s, ffmpeg %s", write, failure.name)
                << QString::fromLatin1(write) << failure.seconds << QString::fromLatin1(failure.body)
                << QString::fromLatin1(failure.reason);
        }
    }
}

// Whatever way ffmpeg fails, the write fails, says why, and leaves no file.
void AudioRenderEncoderTest::aFailingEncoderSaysWhy()
{
    QFETCH(QString, write);
    QFETCH(double, seconds);
    QFETCH(QString, body);
    QFETCH(QString, reason);

    const QString folder = TestEnvironment::makeRowFolder(QStringLiteral("failing-"));
    const QString source = constantWav(folder + "/source.wav", 0.25, qint64(seconds * 44100), 44100, 2);
    const QString out = folder + "/show.mp3";
    const FfmpegWrapper wrapper(folder, body);
    FfmpegWrapper::Use use(wrapper.path());

    QStringList said;
    QVERIFY(!writeMp3(write, source, out, said));
    QCOMPARE(said, failureSaid(write, reason));
    QVERIFY(!QFileInfo::exists(out));
    QVERIFY(filesContaining(folder, ".part").isEmpty());
}

void AudioRenderEncoderTest::aRenderClosedWhileFfmpegIsSlowLeavesNothing_data()
{
    QTest::addColumn<QString>("body");       // of the wrapper around ffmpeg; <dir> is its folder
    QTest::addColumn<double>("seconds");     // of the source
    QTest::addColumn<int>("workerWaitMs");  // before a stopped render leaves its worker
    QTest::addColumn<bool>("named");        // the file is staged under a name

    // Each wrapper writes its process id, which stays ffmpeg's, and makes
    // the sign that closes the program while ffmpeg works at the pace the
    // audio plays: alive and busy, however long it takes.
    // ffmpeg takes its input slowly: the render waits for it to take more.
    // (It would end at once by itself with the program, as its input ends.)
    const QString takesInputSlowly =
        QStringLiteral("echo $$ > \"<dir>/pid\"; touch \"<dir>/slow\"; exec /usr/bin/ffmpeg -re \"$@\"");
    // All of the input is taken at once, then ffmpeg writes the file slowly:
    // the render waits for it to end. (By itself it would go on writing for
    // far longer than it is given to end once the program has ended.)
    const QString endsSlowly = QStringLiteral("echo $$ > \"<dir>/pid\"; cat > \"<dir>/held.raw\"; "
                                              "touch \"<dir>/slow\"; exec /usr/bin/ffmpeg -re \"$@\" < \"<dir>/held.raw\"");
    const int waits = AudioRender::stoppedWorkerWaitMs;
    QTest::newRow("stopped while ffmpeg takes its input") << takesInputSlowly << 60.0 << waits << false;
    QTest::newRow("stopped while ffmpeg ends its file") << endsSlowly << 30.0 << waits << false;
    // The worker is given no time to end: it is left behind at once, as one
    // that does not notice in time would be.
    QTest::newRow("left behind while ffmpeg takes its input") << takesInputSlowly << 60.0 << 0 << false;
    QTest::newRow("left behind while ffmpeg ends its file") << endsSlowly << 30.0 << 0 << false;
    // The same where the staged file has a name, which the program must
    // take away wherever the worker it left behind is: staging the file,
    // starting ffmpeg, writing.
    QTest::newRow("left behind while ffmpeg takes its input, staged under a name")
        << takesInputSlowly << 60.0 << 0 << true;
    QTest::newRow("left behind while ffmpeg ends its file, staged under a name") << endsSlowly << 30.0 << 0 << true;
}

// The program closes while its render waits for a slow ffmpeg and ends as
// soon as the render has returned: neither the staged file nor ffmpeg
// outlives it, whether the render's worker ended in time or was left to end
// alone.
void AudioRenderEncoderTest::aRenderClosedWhileFfmpegIsSlowLeavesNothing()
{
    QFETCH(QString, body);
    QFETCH(double, seconds);
    QFETCH(int, workerWaitMs);
    QFETCH(bool, named);

    const QString folder = TestEnvironment::makeRowFolder(QStringLiteral("closing-"));
    const QString source = constantWav(folder + "/source.wav", 0.25, qint64(seconds * 44100), 44100, 2);
    const QString out = folder + "/show.mp3";
    const FfmpegWrapper wrapper(folder, QString(body).replace(QLatin1String("<dir>"), folder));
    FfmpegWrapper::Use use(wrapper.path());

    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(OV_CLOSING_RENDER),
                  {out, folder + "/slow", QString::number(workerWaitMs),
                   named ? QStringLiteral("named") : QStringLiteral("unnamed"), source});
    // A hang guard: the program ends within seconds of the sign.
    QVERIFY2(program.waitForFinished(120000), "the program did not close");
    const QString said = QString::fromUtf8(program.readAll());
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(said.contains("Render: stopped before the end (the program is closing)"), qPrintable(said));

    const qint64 pid = readAll(folder + "/pid").trimmed().toLongLong();
    QVERIFY(pid > 0);
    // ffmpeg goes with the program, at once: the limit is a hang guard.
    // Gone already, or only its exit status left for a parent to collect,
    // it is not running.
    const SeenProcess ffmpeg = SeenProcess::look(pid);
    QTRY_VERIFY2_WITH_TIMEOUT(!ffmpeg.isRunning(), "ffmpeg outlived the program", 10000);
    QCOMPARE(filesContaining(folder, ".part"), QStringList());
    QVERIFY(!QFileInfo::exists(out));
}

OV_TEST_MAIN(AudioRenderEncoderTest)
#include "tst_audiorenderencoder.moc"
