// Audio tool figures, each printed as "name value unit":
//   loudness_x_realtime         measuring the integrated loudness of a 10-minute
//                               48 kHz stereo file (decoding included), as a
//                               multiple of real time                 (target >= ffmpeg's)
//   ffmpeg_ebur128_x_realtime   `ffmpeg -af ebur128` on the same file, timed
//                               in the same run                       (reference)
//   loudness_max_error_lu       largest difference over EBU Tech 3341-style
//                               test signals (1 kHz, 100 Hz and 10 kHz tones
//                               at known levels, gated sequences, white and
//                               pink noise; mono and stereo; 44.1 and 48 kHz)
//                               between our reading and both the expected
//                               value and ffmpeg's                    (target <= 0.1)
//     loudness_max_error_vs_expected_lu / loudness_max_error_vs_ffmpeg_lu:
//                               the two halves of that figure (noise has no
//                               analytic value, so it counts against ffmpeg only)
//   render_1h_x_realtime        rendering a 60-minute playlist of MP3 files to
//                               WAV with 2-second crossfades          (target >= 200)
//   render_peak_rss_mb          peak resident memory of that render   (reported)
//   render_3h_peak_rss_mb       peak resident memory of the same for a
//                               3-hour playlist                        (target <= 300)
//   render_3h_x_realtime        its speed                              (reported)
//   normalize_3h_file_peak_rss_mb  peak resident memory of measuring and
//                               normalising one 3-hour FLAC file       (target <= 300)
//   normalize_3h_file_x_realtime   its speed                           (reported)
//     Each of these runs in a child process of its own, so one figure's
//     memory never counts in another's; the long sources are made once and
//     kept in a cache folder under the temporary folder.
//   waveform_10min_ms           loading a 10-minute 44.1 kHz stereo MP3 into
//                               the track tool's 1500 waveform columns
//                               (decoding included, on up to four
//                               threads), median of 3                 (target <= 500)
//   gui_max_stall_ms            the longest stall of the event loop during
//                               those loads                           (target <= 100)
//   waveform_paint_ms           one full repaint of a 1600-pixel waveform view
//                               with the track tool's seven markers and a
//                               selection, median of 50               (target <= 8)
// It works in private folders, so it never touches real settings or a real
// library.db.

#include "AudioFixtures.h"
#include "AudioRender.h"
#include "BenchFigures.h"
#include "MusicLibrary.h"
#include "ProductIdentity.h"
#include "TestEnvironment.h"
#include "WaveformData.h"
#include "WaveformView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>

namespace {

constexpr double timedSeconds = 600.0;
constexpr int timedRuns = 3;
constexpr double renderTrackSeconds = 240.0;
constexpr int renderRows = 15;
constexpr int renderCrossfadeMs = 2000;
constexpr double signalSeconds = 10.0;

struct Stretch
{
    double seconds;
    double dbfs;  // sine peak level
};

struct TestSignal
{
    QString name;
    int sampleRate = 48000;
    int channels = 2;
    double frequency = 1000.0;     // 0: noise
    QList<Stretch> stretches;      // tones
    QString noise;                 // "white" or "pink"
    double expected = std::nan(""); // analytic loudness, when there is one
};

// Magnitude squared of the published 48 kHz K-weighting filter at a
// frequency: the reference curve for a tone's expected loudness.
double kWeightingPower(double frequency)
{
    const std::complex<double> z = std::polar(1.0, 2.0 * M_PI * frequency / 48000.0);
    const std::complex<double> z1 = 1.0 / z;
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> shelf = (1.53512485958697 - 2.69169618940638 * z1 + 1.19839281085285 * z2)
                                       / (1.0 - 1.69065929318241 * z1 + 0.73248077421585 * z2);
    const std::complex<double> highPass = (1.0 - 2.0 * z1 + 1.0 * z2) / (1.0 - 1.99004745483398 * z1 + 0.99007225036621 * z2);
    return std::norm(shelf * highPass);
}

// Expected loudness of a steady tone, or of the loudest stretch of a gated
// sequence whose quiet parts both gates drop.
double toneLoudness(double frequency, double dbfs, int channels)
{
    const double amplitude = std::pow(10.0, dbfs / 20.0);
    return 10.0 * std::log10(channels * amplitude * amplitude / 2.0 * kWeightingPower(frequency)) - 0.691;
}

bool writeSignal(const TestSignal& signal, const QString& path)
{
    SampleBuffer samples;
    if (signal.noise == QLatin1String("white")) {
        std::mt19937 random(1234);
        std::normal_distribution<double> gauss(0.0, std::pow(10.0, -20.0 / 20.0));
        const qint64 frames = qint64(signalSeconds * signal.sampleRate);
        samples.reserve(frames * signal.channels);
        for (qint64 f = 0; f < frames * signal.channels; ++f)
            samples << float(std::clamp(gauss(random), -1.0, 1.0));
    } else {
        qint64 frame = 0;
        for (const Stretch& stretch : signal.stretches) {
            const double amplitude = std::pow(10.0, stretch.dbfs / 20.0);
            const qint64 frames = qint64(std::llround(stretch.seconds * signal.sampleRate));
            for (qint64 f = 0; f < frames; ++f, ++frame) {
                const float value = float(amplitude * std::sin(2.0 * M_PI * signal.frequency * double(frame) / signal.sampleRate));
                for (int c = 0; c < signal.channels; ++c)
                    samples << value;
            }
        }
    }
    QString error;
    return AudioRender::writeAudioFile(samples, signal.sampleRate, signal.channels, path, 0, &error);
}

QString pinkNoise(const TestSignal& signal, const QString& path)
{
    const QString source = QStringLiteral("anoisesrc=c=pink:r=%1:a=0.2:s=42").arg(signal.sampleRate);
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                     QStringLiteral("-t"), QString::number(signalSeconds), QStringLiteral("-ac"),
                     QString::number(signal.channels), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), path};
    return AudioFixtures::runFfmpeg(args) ? path : QString();
}

QList<TestSignal> testSignals()
{
    QList<TestSignal> list;
    for (const int rate : {44100, 48000}) {
        for (const int channels : {1, 2}) {
            const QString format = QStringLiteral("%1Hz-%2ch").arg(rate).arg(channels);
            auto tone = [&](const QString& name, double frequency, QList<Stretch> stretches, double loudestDbfs) {
                TestSignal signal;
                signal.name = name + QLatin1Char('-') + format;
                signal.sampleRate = rate;
                signal.channels = channels;
                signal.frequency = frequency;
                signal.stretches = std::move(stretches);
                signal.expected = toneLoudness(frequency, loudestDbfs, channels);
                list << signal;
            };
            tone(QStringLiteral("1k-23"), 1000, {{signalSeconds, -23}}, -23);
            tone(QStringLiteral("1k-33"), 1000, {{signalSeconds, -33}}, -33);
            tone(QStringLiteral("100Hz-20"), 100, {{signalSeconds, -20}}, -20);
            tone(QStringLiteral("10k-26"), 10000, {{signalSeconds, -26}}, -26);
            tone(QStringLiteral("relative-gate"), 1000, {{10, -36}, {60, -23}, {10, -36}}, -23);
            tone(QStringLiteral("absolute-gate"), 1000, {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23);
            for (const QString noise : {QStringLiteral("white"), QStringLiteral("pink")}) {
                TestSignal signal;
                signal.name = noise + QLatin1Char('-') + format;
                signal.sampleRate = rate;
                signal.channels = channels;
                signal.noise = noise;
                list << signal;
            }
        }
    }
    return list;
}

// ffmpeg's integrated loudness at three decimals, from the filter's metadata.
double ffmpegLoudness(const QString& path, const QString& folder)
{
    const QString metadata = folder + QStringLiteral("/r128.txt");
    QFile::remove(metadata);
    const QString filter = QStringLiteral("ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.I:file=%1").arg(metadata);
    if (!AudioFixtures::runFfmpeg({QStringLiteral("-i"), path, QStringLiteral("-af"), filter, QStringLiteral("-f"),
                                   QStringLiteral("null"), QStringLiteral("-")}))
        return std::nan("");
    QFile file(metadata);
    if (!file.open(QIODevice::ReadOnly))
        return std::nan("");
    double value = std::nan("");
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("lavfi.r128.I="))
            value = line.mid(13).toDouble();
    }
    return value;
}

double ffmpegEbur128Seconds(const QString& path)
{
    return medianMilliseconds(timedRuns, [&] {
               QProcess ffmpeg;
               ffmpeg.setStandardOutputFile(QProcess::nullDevice());
               ffmpeg.setStandardErrorFile(QProcess::nullDevice());
               ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostats"), QStringLiteral("-hide_banner"),
                                                       QStringLiteral("-i"), path, QStringLiteral("-af"),
                                                       QStringLiteral("ebur128"), QStringLiteral("-f"),
                                                       QStringLiteral("null"), QStringLiteral("-")});
               ffmpeg.waitForFinished(-1);
           })
           / 1000.0;
}

// The bench's long fixtures are kept between runs: making them takes
// longer than using them.
QString cacheFolder()
{
    const QString folder = QDir::tempPath() + QStringLiteral("/ondiravox-bench-tools-cache");
    QDir().mkpath(folder);
    return folder;
}

// A file made by ffmpeg from a lavfi source, unless the cache has it.
QString cachedFixture(const QString& name, const QStringList& arguments)
{
    const QString path = cacheFolder() + QLatin1Char('/') + name;
    if (QFileInfo(path).size() > 0)
        return path;
    const QString partial = cacheFolder() + QStringLiteral("/part-") + name;
    // Without the fixtures' time limit: a long source takes a while.
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-v"),
                                                       QStringLiteral("error"), QStringLiteral("-y")}
                                               + arguments + QStringList{partial});
    const bool made = ffmpeg.waitForFinished(-1) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
    if (!made || !QFile::rename(partial, path)) {
        QFile::remove(partial);
        std::fprintf(stderr, "could not make %s\n", qPrintable(path));
        return {};
    }
    return path;
}

QStringList renderSources()
{
    QStringList sources;
    const double frequencies[] = {220.0, 330.0, 440.0};
    for (int i = 0; i < 3; ++i) {
        const QString source = QStringLiteral("aevalsrc=0.3*sin(2*PI*%1*t)+0.05*sin(2*PI*%2*t)|0.3*sin(2*PI*%1*t):s=44100:d=%3")
                                   .arg(frequencies[i])
                                   .arg(frequencies[i] * 7.1)
                                   .arg(renderTrackSeconds);
        const QString path = cachedFixture(QStringLiteral("track%1.mp3").arg(i),
                                           {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                                            QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                                            QStringLiteral("192k")});
        if (path.isEmpty())
            return {};
        sources << path;
    }
    return sources;
}

QString threeHourFile()
{
    const QString seconds = QString::number(3 * 3600);
    return cachedFixture(QStringLiteral("three-hours.flac"),
                         {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                          QStringLiteral("sine=f=440:r=44100:d=") + seconds, QStringLiteral("-f"), QStringLiteral("lavfi"),
                          QStringLiteral("-i"), QStringLiteral("sine=f=550:r=44100:d=") + seconds,
                          QStringLiteral("-filter_complex"), QStringLiteral("amerge=inputs=2"), QStringLiteral("-c:a"),
                          QStringLiteral("flac")});
}

// What a child process measured of its one piece of work.
struct ChildFigures
{
    bool ok = false;
    double seconds = 0.0;
    double peakMb = 0.0;
};

// Runs this program again for one render or normalisation, so its peak
// memory is that work's own and no other figure's.
ChildFigures runChild(const QStringList& arguments)
{
    ChildFigures figures;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child")} + arguments);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "the child for %s failed\n", qPrintable(arguments.join(' ')));
        return figures;
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2 && parts.at(0) == "seconds")
            figures.seconds = parts.at(1).toDouble();
        else if (parts.size() == 2 && parts.at(0) == "peak_rss_mb")
            figures.peakMb = parts.at(1).toDouble();
    }
    figures.ok = figures.seconds > 0;
    return figures;
}

// In the child: "render <out> <crossfade ms> <file>..." or "normalize <file>".
int childMain(const QStringList& arguments)
{
    AudioRender render;
    QObject::connect(&render, &AudioRender::logMessage, [](const QString& line) {
        std::fprintf(stderr, "  %s\n", qPrintable(line));
    });
    bool ok = false;
    double seconds = 0.0;
    if (arguments.size() >= 4 && arguments.at(0) == QLatin1String("render")) {
        QList<Track> rows;
        for (const QString& path : arguments.mid(3)) {
            Track track;
            track.filePath = path;
            track.title = QFileInfo(path).fileName();
            rows << track;
        }
        seconds = elapsedMilliseconds([&] {
            ok = render.renderPlaylist(rows, arguments.at(1), arguments.at(2).toInt(), 192);
        }) / 1000.0;
    } else if (arguments.size() == 2 && arguments.at(0) == QLatin1String("normalize")) {
        bool unmeasured = false;
        QObject::connect(&render, &AudioRender::logMessage, [&](const QString& line) {
            unmeasured = unmeasured || line.startsWith(QLatin1String("Normalize: could not measure"));
        });
        seconds = elapsedMilliseconds([&] { render.normalizeFile(arguments.at(1), AudioRender::normalizeTargetLufs); }) / 1000.0;
        ok = !unmeasured;
    }
    std::printf("seconds %.6f\npeak_rss_mb %.1f\n", seconds, peakResidentMegabytes());
    std::fflush(stdout);
    return ok ? 0 : 1;
}

void renderFigures(const QString& folder)
{
    const QStringList sources = renderSources();
    if (sources.isEmpty())
        return;
    const auto playlist = [&](int rows) {
        QStringList files;
        for (int row = 0; row < rows; ++row)
            files << sources.at(row % sources.size());
        return files;
    };

    const QString hour = folder + QStringLiteral("/hour.wav");
    const ChildFigures oneHour =
        runChild(QStringList{QStringLiteral("render"), hour, QString::number(renderCrossfadeMs)} + playlist(renderRows));
    const double hourSeconds = double(QFileInfo(hour).size() - 44) / (44100.0 * 2 * 2);
    QFile::remove(hour);
    if (oneHour.ok) {
        printFigure("render_1h_x_realtime", hourSeconds / oneHour.seconds, "x", 0);
        printFigure("render_peak_rss_mb", oneHour.peakMb, "MB", 0);
    }

    const QString threeHours = folder + QStringLiteral("/three-hours.wav");
    const ChildFigures long3h = runChild(QStringList{QStringLiteral("render"), threeHours,
                                                     QString::number(renderCrossfadeMs)}
                                         + playlist(3 * renderRows));
    const double threeHourSeconds = double(QFileInfo(threeHours).size() - 44) / (44100.0 * 2 * 2);
    QFile::remove(threeHours);
    if (long3h.ok) {
        printFigure("render_3h_peak_rss_mb", long3h.peakMb, "MB", 0);
        printFigure("render_3h_x_realtime", threeHourSeconds / long3h.seconds, "x", 0);
    }

    const QString longFile = threeHourFile();
    if (longFile.isEmpty())
        return;
    const ChildFigures normalised = runChild({QStringLiteral("normalize"), longFile});
    if (normalised.ok) {
        printFigure("normalize_3h_file_peak_rss_mb", normalised.peakMb, "MB", 0);
        printFigure("normalize_3h_file_x_realtime", 3 * 3600 / normalised.seconds, "x", 0);
    }
}

void loudnessSpeedFigures(const QString& folder)
{
    const QString path = folder + QStringLiteral("/ten-minutes.wav");
    const QString source = QStringLiteral("anoisesrc=c=pink:r=48000:a=0.15:s=7,volume=1[n];"
                                          "sine=f=440:r=48000,volume=0.3[s];[n][s]amix=inputs=2:normalize=0");
    if (!AudioFixtures::runFfmpeg({QStringLiteral("-filter_complex"), source, QStringLiteral("-t"),
                                   QString::number(timedSeconds), QStringLiteral("-ac"), QStringLiteral("2"),
                                   QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), path})) {
        std::fprintf(stderr, "could not make %s\n", qPrintable(path));
        return;
    }
    AudioRender render;
    const double ours = medianMilliseconds(timedRuns, [&] { render.measureLoudness(path, 0); }) / 1000.0;
    const double theirs = ffmpegEbur128Seconds(path);
    printFigure("loudness_x_realtime", timedSeconds / ours, "x", 0);
    printFigure("ffmpeg_ebur128_x_realtime", timedSeconds / theirs, "x", 0);
}

void loudnessAccuracyFigures(const QString& folder)
{
    double worstExpected = 0.0;
    double worstFfmpeg = 0.0;
    AudioRender render;
    for (const TestSignal& signal : testSignals()) {
        const QString path = folder + QLatin1Char('/') + signal.name + QStringLiteral(".wav");
        const bool made = signal.noise == QLatin1String("pink") ? !pinkNoise(signal, path).isEmpty()
                                                                 : writeSignal(signal, path);
        if (!made) {
            std::fprintf(stderr, "could not make %s\n", qPrintable(path));
            return;
        }
        const double ours = render.measureLoudness(path, 0).lufs;
        const double ffmpeg = ffmpegLoudness(path, folder);
        const double vsFfmpeg = std::abs(ours - ffmpeg);
        worstFfmpeg = std::max(worstFfmpeg, std::isnan(vsFfmpeg) ? 99.0 : vsFfmpeg);
        if (!std::isnan(signal.expected))
            worstExpected = std::max(worstExpected, std::abs(ours - signal.expected));
        std::fprintf(stderr, "  %-28s ours %8.3f  ffmpeg %8.3f  expected %8.3f\n", qPrintable(signal.name), ours,
                     ffmpeg, signal.expected);
        QFile::remove(path);
    }
    printFigure("loudness_max_error_lu", std::max(worstExpected, worstFfmpeg), "LU");
    printFigure("loudness_max_error_vs_expected_lu", worstExpected, "LU");
    printFigure("loudness_max_error_vs_ffmpeg_lu", worstFfmpeg, "LU");
}

void waveformFigures(const QString& folder)
{
    const QString path = folder + QStringLiteral("/ten-minutes.mp3");
    const QString source = QStringLiteral("anoisesrc=c=pink:r=44100:a=0.2:s=11,volume=1[n];"
                                          "sine=f=330:r=44100,volume=0.3[s];[n][s]amix=inputs=2:normalize=0");
    if (!AudioFixtures::runFfmpeg({QStringLiteral("-filter_complex"), source, QStringLiteral("-t"),
                                   QString::number(timedSeconds), QStringLiteral("-ac"), QStringLiteral("2"),
                                   QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                                   QStringLiteral("192k"), path})) {
        std::fprintf(stderr, "could not make %s\n", qPrintable(path));
        return;
    }

    // A 5 ms timer stands for the rest of the program: the longest gap
    // between its ticks is the longest the event loop was kept from running.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 longestStall = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestStall = std::max(longestStall, now - lastTick);
        lastTick = now;
    });
    ticker.start();

    WaveformData data;
    bool loaded = true;
    const double loadMs = medianMilliseconds(timedRuns, [&] {
        lastTick = clock.elapsed();
        loaded = data.load(path, 1500) && loaded;
        const qint64 now = clock.elapsed();
        longestStall = std::max(longestStall, now - lastTick);
    });
    ticker.stop();
    if (!loaded) {
        std::fprintf(stderr, "the waveform did not load\n");
        return;
    }
    printFigure("waveform_10min_ms", loadMs, "ms", 0);
    printFigure("gui_max_stall_ms", double(longestStall), "ms", 0);

    WaveformView view;
    view.resize(1600, 110);
    view.setWaveform(data);
    const QColor colours[] = {QColor(120, 220, 140), QColor(220, 120, 120), QColor(120, 180, 240),
                              QColor(120, 180, 240), QColor(240, 200, 100), QColor(240, 200, 100),
                              QColor(240, 130, 200)};
    const char* names[] = {"Start", "End", "Intro", "Outro", "Hook in", "Hook out", "Voice ins"};
    for (int i = 0; i < 7; ++i)
        view.setMarker(QString::fromLatin1(names[i]), 20000 + i * 80000, colours[i]);
    view.setSelection(120000, 240000);
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    view.render(&image);  // fonts and caches warmed up
    const double paintMs = medianMilliseconds(50, [&] { view.render(&image); });
    printFigure("waveform_paint_ms", paintMs, "ms", 2);
}

}  // namespace

int main(int argc, char** argv)
{
    TestEnvironment::prepare();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ProductIdentity::apply();
    MusicLibrary::initialize();
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1 && arguments.at(1) == QLatin1String("--child"))
        return childMain(arguments.mid(2));
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("bench"));

    // Each render and normalisation runs in a child process of its own.
    renderFigures(folder);
    loudnessSpeedFigures(folder);
    loudnessAccuracyFigures(folder);
    waveformFigures(folder);
    return 0;
}
