/*
 * Checks the audio file writer from the outside: most tests write samples through the write
 * helper, then inspect the resulting file with readWav, ffmpeg's decoding, a probe or stat. They
 * cover the WAV header and sample conversion, the choice of format, failed writes, odd output
 * names, the size limit and file permissions. Table-driven tests get a folder of their own for
 * each row. Limits, working folder and umask belong to the whole process, so small scoped objects
 * set them and put them back, even when a failed check returns early from a test.
 */
#include "AudioFileWriter.h"
#include "AudioFixtures.h"
#include "AudioRender.h"
#include "FfmpegWrapper.h"
#include "TestMain.h"
#include "ToolsTestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cmath>

using namespace ToolsTestSupport;

namespace {

// Keeps file writes of this process below a size while it lives.
class FileSizeLimit
{
public:
    // A write past the limit raises SIGXFSZ, which would end the test program; with the signal
    // ignored the write fails with an error instead. Only the soft limit is lowered, since an
    // unprivileged process could not raise a lowered hard limit again.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back before the signal handler, so no write can meet the low limit with the
    // default action in force.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
};

// Restores the working folder when it goes.
class WorkingFolder
{
public:
    explicit WorkingFolder(const QString& folder) : m_previous(QDir::currentPath()) { QDir::setCurrent(folder); }
    ~WorkingFolder() { QDir::setCurrent(m_previous); }

private:
    QString m_previous;
};

// Sets this process's umask while it lives.
class Umask
{
public:
    // umask can only be read by setting it, so the one call both applies the new mask and yields
    // the old one to restore.
    explicit Umask(mode_t mask) : m_previous(::umask(mask)) {}
    ~Umask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

// The permission bits of a file, -1 when it cannot be read.
int modeOf(const QString& path)
{
    struct stat info{};
    // 07777 keeps the set-user, set-group and sticky bits as well as the nine permission bits, so
    // a stray one of those would show up too.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// The bit rate is fixed at 128 kbit/s, which the MP3 test relies on when it checks the probed
// rate. Callers that don't ask for the error still hand the writer a valid string to fill.
bool write(const SampleBuffer& samples, const QString& path, QString* error = nullptr, int sampleRate = 44100,
           int channels = 2)
{
    QString ignored;
    return AudioRender::writeAudioFile(samples, sampleRate, channels, path, 128, error ? error : &ignored);
}

}  // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to fill its table; the test then runs once for each row.
class AudioFileWriterTest : public QObject
{
    Q_OBJECT

private slots:
    void wavHeaderDescribesTheData_data();
    void wavHeaderDescribesTheData();
    void samplesBecome16BitPcm_data();
    void samplesBecome16BitPcm();
    void formatFollowsTheSuffix_data();
    void formatFollowsTheSuffix();
    void mp3IsPlayableAndSoundsLikeItsInput();
    void aFailedWriteKeepsTheEarlierFile_data();
    void aFailedWriteKeepsTheEarlierFile();
    void theOutputPathIsAlwaysALocalFile_data();
    void theOutputPathIsAlwaysALocalFile();
    void wavSizesAreLimitedTo32Bits();
    void theFileGetsTheModeOfAPlainFile_data();
    void theFileGetsTheModeOfAPlainFile();
};

void AudioFileWriterTest::wavHeaderDescribesTheData_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("samples");

    QTest::newRow("44100 stereo") << 44100 << 2 << 1000;
    QTest::newRow("48000 mono") << 48000 << 1 << 777;
    // The column counts interleaved values, not frames: 600 values on six channels are 100 frames.
    QTest::newRow("22050 six channels") << 22050 << 6 << 600;
    // Without samples the file is the bare 44-byte header, with a data size of 0 and a RIFF size
    // of 36.
    QTest::newRow("no samples") << 44100 << 2 << 0;
}

void AudioFileWriterTest::wavHeaderDescribesTheData()
{
    QFETCH(int, sampleRate);
    QFETCH(int, channels);
    QFETCH(int, samples);

    const QString path = TestEnvironment::makeFolder(QStringLiteral("header-") + QTest::currentDataTag()) + "/out.wav";
    QVERIFY(write(SampleBuffer(samples, 0.25f), path, nullptr, sampleRate, channels));
    const WavFile wav = readWav(path);
    QVERIFY(wav.ok);
    QCOMPARE(wav.header.mid(0, 4), QByteArray("RIFF"));
    QCOMPARE(wav.header.mid(8, 8), QByteArray("WAVEfmt "));
    QCOMPARE(wav.header.mid(36, 4), QByteArray("data"));
    // The RIFF size leaves out its own field and the tag before it, 8 of the 44 header bytes,
    // which leaves 36. For 777 mono samples that is 1554 + 36 = 1590.
    QCOMPARE(wav.riffSize, quint32(samples * 2 + 36));
    QCOMPARE(wav.format, quint16(1));
    QCOMPARE(wav.channels, quint16(channels));
    QCOMPARE(wav.sampleRate, quint32(sampleRate));
    QCOMPARE(wav.byteRate, quint32(sampleRate * channels * 2));
    QCOMPARE(wav.blockAlign, quint16(channels * 2));
    QCOMPARE(wav.bitsPerSample, quint16(16));
    QCOMPARE(wav.dataSize, quint32(samples * 2));
    QCOMPARE(wav.samples.size(), qsizetype(samples));
    QCOMPARE(QFileInfo(path).size(), qint64(44 + samples * 2));
    // The header on disk must also match what wavHeader makes for the final size, byte for byte.
    QCOMPARE(wav.header, AudioFileWriter::wavHeader(quint32(samples * 2), sampleRate, channels));
}

void AudioFileWriterTest::samplesBecome16BitPcm_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<int>("expected");

    // The expected values follow from scaling by 32767 and cutting off the fraction: 0.5 gives
    // 16383.5 and so 16383, and 0.99999 gives 32766.67 and so 32766.
    QTest::newRow("half") << 0.5f << 16383;
    QTest::newRow("minus half") << -0.5f << -16383;
    QTest::newRow("full scale") << 1.0f << 32767;
    QTest::newRow("minus full scale") << -1.0f << -32767;
    QTest::newRow("above full scale") << 1.4f << 32767;
    // The range is not symmetric: -1.0 scales to -32767, and only values beyond it can reach the
    // 16-bit minimum of -32768.
    QTest::newRow("below minus full scale") << -1.4f << -32768;
    QTest::newRow("just under full scale") << 0.99999f << 32766;
    QTest::newRow("under one step") << 0.00003f << 0;
    QTest::newRow("silence") << 0.0f << 0;
}

void AudioFileWriterTest::samplesBecome16BitPcm()
{
    QFETCH(float, value);
    QFETCH(int, expected);

    QCOMPARE(int(AudioFileWriter::toPcm16(value)), expected);
    const QString path = TestEnvironment::makeFolder(QStringLiteral("pcm-") + QTest::currentDataTag()) + "/out.wav";
    // One stereo frame, with the negated value on the right, takes the same conversion through a
    // whole file; the left sample is the one compared.
    QVERIFY(write(SampleBuffer{value, -value}, path));
    const WavFile wav = readWav(path);
    QCOMPARE(wav.samples.size(), qsizetype(2));
    QCOMPARE(int(wav.samples.at(0)), expected);
}

void AudioFileWriterTest::formatFollowsTheSuffix_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("mp3");

    QTest::newRow("mp3") << "out.mp3" << true;
    QTest::newRow("MP3 in capitals") << "OUT.MP3" << true;
    QTest::newRow("wav") << "out.wav" << false;
    QTest::newRow("flac is written as WAV data") << "out.flac" << false;
    QTest::newRow("no suffix") << "out" << false;
}

void AudioFileWriterTest::formatFollowsTheSuffix()
{
    QFETCH(QString, name);
    QFETCH(bool, mp3);

    const QString path = TestEnvironment::makeFolder(QStringLiteral("suffix-") + QTest::currentDataTag()) + "/" + name;
    QVERIFY(write(sine(440, 0.5, 0.5, 44100, 2), path));
    // The first bytes and the codec found by the probe are checked separately, so a WAV file under
    // another suffix is recognised by its content.
    QCOMPARE(readAll(path).startsWith("RIFF"), !mp3);
    QCOMPARE(AudioFixtures::probe(path).value("codec_name"), mp3 ? QStringLiteral("mp3") : QStringLiteral("pcm_s16le"));
}

void AudioFileWriterTest::mp3IsPlayableAndSoundsLikeItsInput()
{
    const QString path = TestEnvironment::makeFolder(QStringLiteral("mp3")) + "/out.mp3";
    QVERIFY(write(sine(1000, 3.0, 0.5, 44100, 2), path));

    const QMap<QString, QString> info = AudioFixtures::probe(path);
    QCOMPARE(info.value("codec_name"), QStringLiteral("mp3"));
    QCOMPARE(info.value("sample_rate"), QStringLiteral("44100"));
    QCOMPARE(info.value("channels"), QStringLiteral("2"));
    // MP3 comes in whole frames with encoder padding, so the length is allowed to be off by up to
    // 0.06 s.
    QVERIFY2(std::abs(info.value("duration").toDouble() - 3.0) < 0.06, qPrintable(info.value("duration")));
    QVERIFY(std::abs(info.value("bit_rate").toDouble() - 128000) < 8000);

    // A sine with a peak of 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. Frames 22050 to 110250
    // are 0.5 s to 2.5 s, which keeps the edges of the encoded file out of the measurement.
    const SampleBuffer decoded = decodeWithFfmpeg(path, 44100, 2);
    QVERIFY(std::abs(double(decoded.size() / 2) / 44100 - 3.0) < 0.06);
    // The encoder itself loses a fraction of a decibel on a pure tone.
    QVERIFY(std::abs(rms(decoded, 2, 0, 22050, 110250) - 0.354) < 0.03);
    QVERIFY(std::abs(rms(decoded, 2, 1, 22050, 110250) - 0.354) < 0.03);
    QVERIFY(filesContaining(QFileInfo(path).absolutePath(), ".part").isEmpty());
}

void AudioFileWriterTest::aFailedWriteKeepsTheEarlierFile_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("errorStart");  // "%1" stands for the path

    QTest::newRow("ffmpeg dies midway") << "dies" << "out.mp3" << "MP3 encoder failed";
    QTest::newRow("ffmpeg stops reading but ends well") << "stops" << "out.mp3" << "MP3 encoder failed";
    QTest::newRow("ffmpeg cannot start") << "unstartable" << "out.mp3" << "MP3 encoder failed to start";
    QTest::newRow("a write fails midway") << "filesize" << "out.wav" << "writing %1 failed: ";
    QTest::newRow("the path is a folder") << "folder" << "out.wav" << "cannot write %1";
}

void AudioFileWriterTest::aFailedWriteKeepsTheEarlierFile()
{
    QFETCH(QString, how);
    QFETCH(QString, name);
    QFETCH(QString, errorStart);

    const QString folder = TestEnvironment::makeFolder(QStringLiteral("keep-") + how);
    const QString path = folder + "/" + name;
    const QByteArray earlier = "an earlier render that must survive";
    if (how == "folder") {
        // A folder with something in it stands at the output path, so a file can't take its place;
        // the check at the end looks for the inner folder.
        QVERIFY(QDir().mkpath(path + "/inside"));
    } else {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(earlier);
        old.close();
    }

    // 20 s of stereo are 20 * 44100 * 2 = 1,764,000 samples, or 3,528,000 bytes as 16-bit data.
    // That is far past the 200,000 and 262,144 byte points below, so those failures fall in the
    // middle of the write.
    const SampleBuffer samples = sine(440, 20.0, 0.5, 44100, 2);
    QString error;
    bool written = true;
    if (how == "dies" || how == "stops") {
        // Two ways to lose the encoder after 200,000 bytes: one ends with an error code, the other
        // reports success although input was left over, so the exit code alone can't reveal it.
        const QString body = how == "dies" ? QStringLiteral("head -c 200000 > /dev/null; exit 1")
                                           : FfmpegWrapper::endingAfterInput(200000);
        const FfmpegWrapper wrapper(folder, body);
        FfmpegWrapper::Use use(wrapper.path());
        written = write(samples, path, &error);
    } else if (how == "unstartable") {
        FfmpegWrapper::Use use(FfmpegWrapper::unstartable(TestEnvironment::makeFolder("unstartable")));
        written = write(samples, path, &error);
    } else if (how == "filesize") {
        // The limit lasts only for this branch, so the checks below run without it.
        const FileSizeLimit limit(256 * 1024);
        written = write(samples, path, &error);
    } else {
        written = write(samples, path, &error);
    }

    QVERIFY(!written);
    QVERIFY2(error.startsWith(errorStart.arg(path)), qPrintable(error));
    if (how == "folder")
        QVERIFY(QFileInfo(path + "/inside").isDir());
    else
        QCOMPARE(readAll(path), earlier);
    // A failed write must also clear away its temporary file.
    QVERIFY(filesContaining(folder, ".part").isEmpty());
}

void AudioFileWriterTest::theOutputPathIsAlwaysALocalFile_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("a protocol name") << "pipe:1.mp3";
    QTest::newRow("an option") << "-f.mp3";
    QTest::newRow("a network address") << "http://127.0.0.1:PORT/live.mp3";
    QTest::newRow("an icecast address") << "icecast://source:pw@127.0.0.1:PORT/live.mp3";
}

void AudioFileWriterTest::theOutputPathIsAlwaysALocalFile()
{
    QFETCH(QString, name);

    // Listens on a local port, so that an output name taken as a network address would show as a
    // connection.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    name.replace("PORT", QString::number(server.serverPort()));
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("local-") + QTest::currentDataTag());
    // The name is passed to the writer as it stands, relative to this folder, which is what makes
    // it look like an option or an address.
    const WorkingFolder inFolder(folder);
    const QString expected = QFileInfo(folder + "/" + name).absoluteFilePath();
    // As a local path, the scheme and host of an address are plain folder names, and they have to
    // exist before the write.
    QVERIFY(QDir().mkpath(QFileInfo(expected).absolutePath()));

    const FfmpegWrapper wrapper(TestEnvironment::makeFolder(QStringLiteral("local-wrapper-") + QTest::currentDataTag()));
    FfmpegWrapper::Use use(wrapper.path());
    QString error;
    QVERIFY2(write(sine(440, 0.5, 0.5, 44100, 2), name, &error), qPrintable(error));

    // ffmpeg is handed the staged file's descriptor, never a name.
    const QString output = wrapper.arguments().constLast();
    QVERIFY2(QRegularExpression(QStringLiteral("^file:/proc/self/fd/[0-9]+$")).match(output).hasMatch(),
             qPrintable(output));
    QCOMPARE(AudioFixtures::probe(expected).value("codec_name"), QStringLiteral("mp3"));
    // Running the event loop for a moment lets the server notice a connection, which
    // hasPendingConnections would otherwise not report yet.
    QTest::qWait(50);
    QVERIFY(!server.hasPendingConnections());
}

void AudioFileWriterTest::wavSizesAreLimitedTo32Bits()
{
    // fitsInWav counts 16-bit samples, so the byte limit is halved. The largest count is
    // 2,147,483,629: twice that plus 36 is 4,294,967,294, one below the 32-bit maximum.
    const qint64 largest = qint64(AudioFileWriter::maxWavDataBytes / 2);
    QVERIFY(AudioFileWriter::fitsInWav(0));
    QVERIFY(AudioFileWriter::fitsInWav(largest));
    QVERIFY(!AudioFileWriter::fitsInWav(largest + 1));
    // A negative count is refused and not taken for a small or a huge size.
    QVERIFY(!AudioFileWriter::fitsInWav(-1));
    // The last byte of the data still gets a RIFF size that 32 bits hold.
    QCOMPARE(quint64(largest) * 2 + 36, quint64(0xFFFFFFFFull) - 1);
}

void AudioFileWriterTest::theFileGetsTheModeOfAPlainFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("earlierMode");  // -1: no earlier file
    QTest::addColumn<int>("mode");

    // A new file: 0666 less the umask, as any other program's new file.
    QTest::newRow("new, umask 022") << "out.wav" << 022 << -1 << 0644;
    // The mask clears bits from 0666: 027 takes write from the group and everything from others,
    // leaving 0640.
    QTest::newRow("new, umask 027") << "out.wav" << 027 << -1 << 0640;
    QTest::newRow("new, umask 002") << "out.wav" << 002 << -1 << 0664;
    QTest::newRow("new MP3, umask 077") << "out.mp3" << 077 << -1 << 0600;
    // A replaced file keeps its own mode, whatever the umask.
    QTest::newRow("replaced, wider than the umask") << "out.wav" << 077 << 0664 << 0664;
    QTest::newRow("replaced, narrower than the umask") << "out.mp3" << 0 << 0600 << 0600;
}

void AudioFileWriterTest::theFileGetsTheModeOfAPlainFile()
{
    QFETCH(QString, name);
    QFETCH(int, umask);
    QFETCH(int, earlierMode);
    QFETCH(int, mode);

    const QString path = TestEnvironment::makeFolder(QStringLiteral("mode-") + QTest::currentDataTag()) + "/" + name;
    if (earlierMode >= 0) {
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.close();
        // chmod ignores the umask, so the earlier file has exactly the mode of the row.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(earlierMode)), 0);
    }
    {
        // The mask holds for the write alone; it is back to its old value before the mode is read.
        const Umask scoped{mode_t(umask)};
        QString error;
        QVERIFY2(write(sine(440, 0.5, 0.5, 44100, 2), path, &error), qPrintable(error));
    }
    // Compared as octal text, so a failure prints modes in their usual form, such as 644.
    QCOMPARE(QString::number(modeOf(path), 8), QString::number(mode, 8));
}

// The class with Q_OBJECT is defined in a .cpp file, so the code moc generates for it has to be
// included here, after the class.
OV_TEST_MAIN(AudioFileWriterTest)
#include "tst_audiofilewriter.moc"
