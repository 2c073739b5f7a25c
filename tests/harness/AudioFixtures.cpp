#include "AudioFixtures.h"

#include "PcmWaveFile.h"
#include "ProgressWatch.h"
#include "TestEnvironment.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <numbers>

#include <cstdio>

namespace AudioFixtures {

namespace {

QStringList metadataArguments(const Tags& tags, const QString& extension)
{
    QStringList args;
    auto add = [&](const char* key, const QString& value) {
        if (!value.isEmpty())
            args << QStringLiteral("-metadata") << QStringLiteral("%1=%2").arg(QLatin1String(key), value);
    };
    add("artist", tags.artist);
    add("title", tags.title);
    add("album", tags.album);
    add("genre", tags.genre);
    add("comment", tags.comment);
    if (tags.year > 0)
        add("date", QString::number(tags.year));
    // ffmpeg's ASF writer keeps "date" under that name; readers look for the
    // year under WM/Year.
    if (tags.year > 0 && extension == QLatin1String("wma"))
        add("WM/Year", QString::number(tags.year));
    return args;
}

// Where a file made by ffmpeg with `arguments` (all but the output) is
// kept for the rest of the test run, when the run keeps them
// (OV_FIXTURE_CACHE names the folder); empty when it does not.
QString cachedCopyOf(const QStringList& arguments, const QString& extension)
{
    const QString folder = qEnvironmentVariable("OV_FIXTURE_CACHE");
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return {};
    const QByteArray key = QCryptographicHash::hash(arguments.join(QChar(0)).toUtf8(), QCryptographicHash::Sha1);
    return folder + QLatin1Char('/') + QString::fromLatin1(key.toHex()) + QLatin1Char('.') + extension;
}

// Keeps `path`, just made, as `cached`: copied under a name of its own and
// renamed, so that a test copying it meanwhile never finds half a file.
void keep(const QString& path, const QString& cached)
{
    QTemporaryFile staged(cached + QStringLiteral(".XXXXXX"));
    if (!staged.open())
        return;
    QFile made(path);
    if (!made.open(QIODevice::ReadOnly) || staged.write(made.readAll()) != made.size() || !staged.flush())
        return;
    staged.close();
    staged.setPermissions(QFile(path).permissions());
    if (::rename(QFile::encodeName(staged.fileName()).constData(), QFile::encodeName(cached).constData()) == 0)
        staged.setAutoRemove(false);
}

bool hasNoTags(const Tags& tags)
{
    return tags.artist.isEmpty() && tags.title.isEmpty() && tags.album.isEmpty() && tags.genre.isEmpty()
           && tags.comment.isEmpty() && tags.year <= 0;
}

// The frames ffmpeg makes of a length as the fixtures pass it (to the
// millisecond): rounded to the nearest frame, a half frame up, in whole
// numbers.
qint64 framesOf(double seconds, int sampleRate)
{
    const qint64 milliseconds = std::llround(QString::number(seconds, 'f', 3).toDouble() * 1000);
    return (milliseconds * sampleRate + 500) / 1000;
}

// The arguments ffmpeg starts with, before those of the run.
QStringList ffmpegStart()
{
    return {QStringLiteral("-hide_banner"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
}

// Frames of a wave go to ffmpeg in blocks of this many, and at most this
// many blocks wait in the pipe's buffer.
constexpr qint64 framesPerBlock = 16384;
constexpr qint64 blocksInFlight = 4;

// The same value in each of `channels` of `frames` frames, as doubles in
// the machine's order: what aevalsrc hands its encoder, at its clock (the
// frame's number divided by the rate).
QByteArray waveBlock(const PcmWaveFile::Wave& wave, qint64 first, qint64 frames, int sampleRate, int channels)
{
    QByteArray block(frames * channels * qsizetype(sizeof(double)), Qt::Uninitialized);
    auto* out = reinterpret_cast<double*>(block.data());
    for (qint64 n = first; n < first + frames; ++n) {
        const double level = wave(double(n) / sampleRate);
        for (int c = 0; c < channels; ++c)
            *out++ = level;
    }
    return block;
}

// Why an ffmpeg that ended failed: what it wrote to its standard error,
// else how it ended.
QString failureOf(QProcess& ffmpeg)
{
    const QString standardError = QString::fromLocal8Bit(ffmpeg.readAllStandardError()).trimmed();
    if (!standardError.isEmpty())
        return standardError;
    return ffmpeg.exitStatus() == QProcess::CrashExit
               ? QStringLiteral("ffmpeg crashed")
               : QStringLiteral("ffmpeg ended with exit code %1").arg(ffmpeg.exitCode());
}

// Encodes `frames` frames of `wave` into `path` with ffmpeg: the samples
// are worked out here and piped to it, so ffmpeg only encodes them.
// Evaluating the expression itself (aevalsrc), ffmpeg spent up to half a
// minute of a processor on twenty minutes of 48 kHz stereo, where encoding
// them takes it a few seconds.
bool encodeWave(const QString& path, const PcmWaveFile::Wave& wave, qint64 frames, int sampleRate, int channels,
                const QStringList& outputArguments, QString* errorText)
{
    const char* order = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "f64le" : "f64be";
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 ffmpegStart()
                     + QStringList{QStringLiteral("-f"), QLatin1String(order), QStringLiteral("-ar"),
                                   QString::number(sampleRate), QStringLiteral("-ac"), QString::number(channels),
                                   QStringLiteral("-i"), QStringLiteral("pipe:0")}
                     + outputArguments + QStringList{path});
    if (!ffmpeg.waitForStarted(-1)) {
        *errorText = QStringLiteral("ffmpeg did not finish: ") + ffmpeg.errorString();
        return false;
    }
    ProgressWatch watch(ffmpeg, path);
    // Waits until no more than `bytes` wait for ffmpeg, as long as it takes
    // them; false once it has stalled (and is ended).
    const auto drainTo = [&](qint64 bytes) {
        while (ffmpeg.bytesToWrite() > bytes && ffmpeg.state() == QProcess::Running) {
            if (ffmpeg.waitForBytesWritten(200)) {
                watch.noteProgress();
            } else if (ffmpeg.state() == QProcess::Running && watch.hasStalled()) {
                ffmpeg.kill();
                ffmpeg.waitForFinished(5000);
                return false;
            }
        }
        return true;
    };
    const qint64 blockBytes = framesPerBlock * channels * qint64(sizeof(double));
    bool fed = true;
    for (qint64 first = 0; first < frames && fed && ffmpeg.state() == QProcess::Running; first += framesPerBlock) {
        ffmpeg.write(waveBlock(wave, first, std::min(framesPerBlock, frames - first), sampleRate, channels));
        fed = drainTo(blocksInFlight * blockBytes);
    }
    if (!fed || !drainTo(0)) {
        *errorText = QStringLiteral("ffmpeg did not finish: ") + watch.stallText();
        return false;
    }
    ffmpeg.closeWriteChannel();
    QString failure;
    if (!ProgressWatch::waitForFinished(ffmpeg, path, &failure)) {
        *errorText = QStringLiteral("ffmpeg did not finish: ") + failure;
        return false;
    }
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        *errorText = failureOf(ffmpeg);
        return false;
    }
    return true;
}

// Makes `path` with ffmpeg, or copies it from the run's kept files when a
// test made the same one before. A copy, not a link: tests write tags and
// cut files they were given. An untagged mono or stereo WAV whose samples
// `wave` gives is written here instead: the same samples, without a
// process; any other file of such a wave is encoded by ffmpeg from the
// samples worked out here (encodeWave). `source` is the lavfi source of
// the same audio, for a file that has no `wave`.
QString make(const QString& path, const QString& source, double seconds, int sampleRate, int channels,
             const Tags& tags, const PcmWaveFile::Wave& wave = {})
{
    const QString extension = QFileInfo(path).suffix().toLower();
    const qint64 frames = framesOf(seconds, sampleRate);
    if (wave && extension == QLatin1String("wav") && hasNoTags(tags) && (channels == 1 || channels == 2)) {
        QString error;
        if (!PcmWaveFile::write(path, wave, frames, sampleRate, channels, &error)) {
            qWarning("fixture %s not made: %s", qPrintable(path), qPrintable(error));
            return {};
        }
        return path;
    }
    const QStringList outputArgs = metadataArguments(tags, extension) + encoderArguments(extension);
    // The lavfi source names the audio, whoever works its samples out.
    const QStringList described{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), source,
                                QStringLiteral("-t"), QString::number(seconds, 'f', 3),
                                QStringLiteral("-ar"), QString::number(sampleRate),
                                QStringLiteral("-ac"), QString::number(channels)};
    const QString cached = cachedCopyOf(described + outputArgs, extension);
    QFile::remove(path);
    if (!cached.isEmpty() && QFile::copy(cached, path))
        return path;
    QString error;
    const bool made = wave ? encodeWave(path, wave, frames, sampleRate, channels, outputArgs, &error)
                           : runFfmpeg(described + outputArgs + QStringList{path}, &error);
    if (!made) {
        qWarning("fixture %s not made: %s", qPrintable(path), qPrintable(error));
        return {};
    }
    if (!cached.isEmpty())
        keep(path, cached);
    return path;
}

// A number as a fixture writes it into ffmpeg's expression, and the value
// ffmpeg reads back from there.
QString written(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}
double readBack(double value, int decimals)
{
    return written(value, decimals).toDouble();
}

}  // namespace

bool runFfmpeg(const QStringList& arguments, QString* errorText)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), ffmpegStart() + arguments);
    // The last argument names the file made, as a rule: its growth is
    // progress too.
    QString failure;
    const bool finished = ProgressWatch::waitForFinished(ffmpeg, arguments.value(arguments.size() - 1), &failure);
    const bool ok = finished && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
    if (!ok && errorText)
        *errorText = finished ? failureOf(ffmpeg) : QStringLiteral("ffmpeg did not finish: ") + failure;
    return ok;
}

QStringList encoderArguments(const QString& extension)
{
    static const QMap<QString, QStringList> table = {
        {QStringLiteral("mp3"), {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k")}},
        {QStringLiteral("wav"), {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")}},
        {QStringLiteral("ogg"), {QStringLiteral("-c:a"), QStringLiteral("libvorbis")}},
        {QStringLiteral("flac"), {QStringLiteral("-c:a"), QStringLiteral("flac")}},
        {QStringLiteral("m4a"), {QStringLiteral("-c:a"), QStringLiteral("aac")}},
        {QStringLiteral("aac"), {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-f"), QStringLiteral("adts"), QStringLiteral("-write_id3v2"), QStringLiteral("1")}},
        {QStringLiteral("opus"), {QStringLiteral("-c:a"), QStringLiteral("libopus"), QStringLiteral("-ar"), QStringLiteral("48000")}},
        {QStringLiteral("wma"), {QStringLiteral("-c:a"), QStringLiteral("wmav2"), QStringLiteral("-f"), QStringLiteral("asf")}},
        {QStringLiteral("aiff"), {QStringLiteral("-c:a"), QStringLiteral("pcm_s16be"), QStringLiteral("-write_id3v2"), QStringLiteral("1")}},
        {QStringLiteral("alac"), {QStringLiteral("-c:a"), QStringLiteral("alac"), QStringLiteral("-f"), QStringLiteral("ipod")}},
    };
    return table.value(extension);
}

QString tone(const QString& path, double frequencyHz, double seconds, double amplitude, int sampleRate,
             int channels, const Tags& tags)
{
    // aevalsrc gives an exact peak (lavfi's sine source is fixed at 1/8
    // scale), one expression per channel so no up-mix scales it down.
    const QString expression =
        QStringLiteral("%1*sin(2*PI*%2*t)").arg(written(amplitude, 6), written(frequencyHz, 3));
    QStringList channelExpressions;
    for (int c = 0; c < qMax(channels, 1); ++c)
        channelExpressions << expression;
    const QString source = QStringLiteral("aevalsrc=%1:s=%2:d=%3")
                               .arg(channelExpressions.join(QLatin1Char('|')))
                               .arg(sampleRate)
                               .arg(seconds, 0, 'f', 3);
    // The same sums in the same order as ffmpeg's evaluation of it.
    const double peak = readBack(amplitude, 6);
    const double hz = readBack(frequencyHz, 3);
    const auto wave = [peak, hz](double t) { return peak * std::sin(2 * std::numbers::pi * hz * t); };
    return make(path, source, seconds, sampleRate, channels, tags, wave);
}

QString toneSteps(const QString& path, const QList<ToneStep>& steps, double amplitude, int sampleRate, int channels)
{
    // The phase is the sum of each step's frequency times the time spent in
    // that step so far: continuous across the changes.
    struct Step
    {
        double hz, start, seconds;
    };
    QList<Step> exact;
    QStringList terms;
    double start = 0.0;
    for (const ToneStep& step : steps) {
        terms << QStringLiteral("%1*min(max(t-%2\\,0)\\,%3)")
                     .arg(written(step.hz, 3), written(start, 6), written(step.seconds, 6));
        exact.append({readBack(step.hz, 3), readBack(start, 6), readBack(step.seconds, 6)});
        start += step.seconds;
    }
    const QString expression =
        QStringLiteral("%1*sin(2*PI*(%2))").arg(written(amplitude, 6), terms.join(QLatin1Char('+')));
    QStringList channelExpressions;
    for (int c = 0; c < qMax(channels, 1); ++c)
        channelExpressions << expression;
    const QString source = QStringLiteral("aevalsrc=%1:s=%2:d=%3")
                               .arg(channelExpressions.join(QLatin1Char('|')))
                               .arg(sampleRate)
                               .arg(start, 0, 'f', 3);
    const double peak = readBack(amplitude, 6);
    const auto wave = [peak, exact](double t) {
        double phase = 0.0;
        for (const Step& step : exact)
            phase += step.hz * std::min(std::max(t - step.start, 0.0), step.seconds);
        return peak * std::sin(2 * std::numbers::pi * phase);
    };
    return make(path, source, start, sampleRate, channels, {}, wave);
}

QString staircase(const QString& path, double firstHz, double stepHz, double stepSeconds, double seconds,
                  double amplitude)
{
    const QString expression = QStringLiteral("%1*sin(2*PI*(%2+%3*floor(t/%4))*t)")
                                   .arg(written(amplitude, 6), written(firstHz, 3), written(stepHz, 3),
                                        written(stepSeconds, 3));
    const QString source = QStringLiteral("aevalsrc=%1|%1:s=44100:d=%2").arg(expression).arg(seconds, 0, 'f', 3);
    const double peak = readBack(amplitude, 6);
    const double first = readBack(firstHz, 3);
    const double step = readBack(stepHz, 3);
    const double every = readBack(stepSeconds, 3);
    const auto wave = [=](double t) {
        return peak * std::sin(2 * std::numbers::pi * (first + step * std::floor(t / every)) * t);
    };
    return make(path, source, seconds, 44100, 2, {}, wave);
}

QString silence(const QString& path, double seconds, int sampleRate, int channels)
{
    const QString source = QStringLiteral("anullsrc=r=%1:cl=%2")
                               .arg(sampleRate)
                               .arg(channels == 1 ? QStringLiteral("mono") : QStringLiteral("stereo"));
    return make(path, source, seconds, sampleRate, channels, {}, [](double) { return 0.0; });
}

QString corrupt(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning("fixture %s not made: %s", qPrintable(path), qPrintable(file.errorString()));
        return {};
    }
    QByteArray junk;
    for (int i = 0; i < 4096; ++i)
        junk.append(char((i * 7919 + 13) & 0xff));
    file.write("this is not audio\n");
    file.write(junk);
    return path;
}

QMap<QString, QString> probe(const QString& path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                   QStringLiteral("json"), QStringLiteral("-show_format"), QStringLiteral("-show_streams"), path});
    QMap<QString, QString> info;
    if (!ProgressWatch::waitForFinished(ffprobe) || ffprobe.exitStatus() != QProcess::NormalExit
        || ffprobe.exitCode() != 0)
        return info;
    const QJsonObject root = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    const QJsonObject format = root.value(QStringLiteral("format")).toObject();
    info.insert(QStringLiteral("duration"), format.value(QStringLiteral("duration")).toString());
    info.insert(QStringLiteral("bit_rate"), format.value(QStringLiteral("bit_rate")).toString());
    const QJsonObject formatTags = format.value(QStringLiteral("tags")).toObject();
    for (auto it = formatTags.begin(); it != formatTags.end(); ++it)
        info.insert(QStringLiteral("tag:") + it.key().toLower(), it.value().toString());
    const auto streams = root.value(QStringLiteral("streams")).toArray();
    for (const auto& value : streams) {
        const QJsonObject stream = value.toObject();
        if (stream.value(QStringLiteral("codec_type")).toString() != QLatin1String("audio"))
            continue;
        info.insert(QStringLiteral("codec_name"), stream.value(QStringLiteral("codec_name")).toString());
        info.insert(QStringLiteral("sample_rate"), stream.value(QStringLiteral("sample_rate")).toString());
        info.insert(QStringLiteral("channels"), QString::number(stream.value(QStringLiteral("channels")).toInt()));
        const QJsonObject streamTags = stream.value(QStringLiteral("tags")).toObject();
        for (auto it = streamTags.begin(); it != streamTags.end(); ++it)
            info.insert(QStringLiteral("tag:") + it.key().toLower(), it.value().toString());
        break;
    }
    return info;
}

double peakLevel(const QString& path, QString* failure)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"),
                                            QStringLiteral("-i"), path, QStringLiteral("-af"),
                                            QStringLiteral("volumedetect"), QStringLiteral("-f"),
                                            QStringLiteral("null"), QStringLiteral("-")});
    QString stopped;
    if (!ProgressWatch::waitForFinished(ffmpeg, {}, &stopped)) {
        if (failure)
            *failure = QStringLiteral("ffmpeg did not run to its end: ") + stopped;
        return -1.0;
    }
    const QString log = QString::fromLocal8Bit(ffmpeg.readAllStandardError());
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("max_volume: (-?[0-9.]+) dB")).match(log);
    if (!match.hasMatch()) {
        if (failure)
            *failure = QStringLiteral("ffmpeg measured no level (exit %1): %2").arg(ffmpeg.exitCode()).arg(log.right(2000));
        return -1.0;
    }
    return std::pow(10.0, match.captured(1).toDouble() / 20.0);
}

namespace {

// The length in bytes of the MPEG audio frame whose header starts at
// `header`, or 0 when there is no valid header there.
int mpegFrameLength(const uchar* header)
{
    if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0)
        return 0;
    const int version = (header[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (header[1] >> 1) & 3;    // 1: Layer III
    const int bitrateIndex = header[2] >> 4;
    const int rateIndex = (header[2] >> 2) & 3;
    const int padding = (header[2] >> 1) & 1;
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    static constexpr int mpeg1Kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static constexpr int mpeg2Kbps[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static constexpr int mpeg1Rates[] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int kbps = mpeg1 ? mpeg1Kbps[bitrateIndex] : mpeg2Kbps[bitrateIndex];
    const int rate = mpeg1Rates[rateIndex] / (mpeg1 ? 1 : version == 2 ? 2 : 4);
    return (mpeg1 ? 144 : 72) * kbps * 1000 / rate + padding;
}

}  // namespace

QString mp3FramingProblem(const QByteArray& mp3, int* frameCount)
{
    const auto* bytes = reinterpret_cast<const uchar*>(mp3.constData());
    qsizetype end = mp3.size();
    if (end >= 128 && mp3.mid(end - 128, 3) == "TAG")
        end -= 128;
    qsizetype at = 0;
    if (end >= 10 && mp3.startsWith("ID3")) {
        const qsizetype tagSize = (qsizetype(bytes[6] & 0x7F) << 21) | (qsizetype(bytes[7] & 0x7F) << 14)
                                  | (qsizetype(bytes[8] & 0x7F) << 7) | qsizetype(bytes[9] & 0x7F);
        at = 10 + tagSize + ((bytes[5] & 0x10) ? 10 : 0);
    }
    int frames = 0;
    while (at < end) {
        const int length = end - at >= 4 ? mpegFrameLength(bytes + at) : 0;
        if (length == 0)
            return QStringLiteral("no frame header at byte %1 of %2 (after %3 frames)").arg(at).arg(end).arg(frames);
        if (at + length > end)
            return QStringLiteral("the frame at byte %1 needs %2 bytes, %3 are left (after %4 frames)")
                .arg(at)
                .arg(length)
                .arg(end - at)
                .arg(frames);
        at += length;
        ++frames;
    }
    if (frames == 0)
        return QStringLiteral("no audio frames in %1 bytes").arg(mp3.size());
    if (frameCount)
        *frameCount = frames;
    return {};
}

QByteArray fromFirstWholeFrame(const QByteArray& mp3)
{
    const auto* bytes = reinterpret_cast<const uchar*>(mp3.constData());
    for (qsizetype at = 0; at + 4 <= mp3.size(); ++at) {
        const int length = mpegFrameLength(bytes + at);
        if (length > 0 && at + length + 4 <= mp3.size() && mpegFrameLength(bytes + at + length) > 0)
            return mp3.mid(at);
    }
    return {};
}

QByteArray decodedMp3(const QByteArray& mp3, const QString& name)
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("decoded-") + name);
    QFile file(folder + QStringLiteral("/in.mp3"));
    if (!file.open(QIODevice::WriteOnly) || file.write(mp3) != mp3.size())
        return {};
    file.close();
    const QString raw = folder + QStringLiteral("/out.raw");
    QString failure;
    if (!runFfmpeg({QStringLiteral("-i"), file.fileName(), QStringLiteral("-f"), QStringLiteral("s16le"),
                    QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-ar"), QStringLiteral("44100"), raw},
                   &failure)) {
        qWarning("cannot decode %lld bytes of MP3: %s", qlonglong(mp3.size()), qPrintable(failure));
        return {};
    }
    QFile pcm(raw);
    return pcm.open(QIODevice::ReadOnly) ? pcm.readAll() : QByteArray();
}

}  // namespace AudioFixtures
