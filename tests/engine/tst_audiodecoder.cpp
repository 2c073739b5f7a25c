/*
 * Runs AudioDecoder over generated tones, broken sources and local HTTP servers, and checks what
 * it reports and what it decodes. Most tests make a tone, open it at 44100 Hz stereo and pass the
 * decoder to decodeAll, which sums up the blocks in a Decoded for the test to judge.
 * firstStreamTitle decodes only as far as the first in-band title. The tests share a folder made
 * once in initTestCase, and a server has to be started before the decoder opens its address.
 */
#include "AudioDecoder.h"
#include "AudioFixtures.h"
#include "HttpFileServer.h"
#include "LiveStreamServer.h"
#include "TestMain.h"
#include "Track.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>

#include <algorithm>
#include <cmath>

namespace {

// The rate asked of each decoder, and the one framesToMs counts in, whatever the rate of the
// source.
constexpr int rate = 44100;

// What decodeAll gathers from a decoder. firstFrame stays -1 if no block came, and contiguous
// turns false at the first gap or overlap between blocks.
struct Decoded
{
    qint64 frames = 0;
    qint64 firstFrame = -1;
    bool contiguous = true;
    double peakLeft = 0.0;
    double peakRight = 0.0;
    AudioDecoder::Status last = AudioDecoder::Status::Ok;
};

// Decodes until a status other than Ok and keeps that status in last. Blocks are interleaved
// stereo floats, so a frame is 8 bytes, and start is the block's position in frames.
Decoded decodeAll(AudioDecoder& decoder)
{
    Decoded result;
    qint64 expected = -1;
    // The guard ends the loop for a decoder that never finishes. last is then still Ok, which the
    // tests that check it take as a failure.
    for (int guard = 0; guard < 100000; ++guard) {
        QByteArray samples;
        qint64 start = 0;
        result.last = decoder.decode(samples, start);
        if (result.last != AudioDecoder::Status::Ok)
            break;
        const auto* f = reinterpret_cast<const float*>(samples.constData());
        const qint64 n = samples.size() / qsizetype(2 * sizeof(float));
        if (result.firstFrame < 0)
            result.firstFrame = start;
        // A block at 0 with 1024 frames must be followed by one at 1024. The first block has
        // nothing to follow, so expected is still -1 and it is not judged.
        if (expected >= 0 && start != expected)
            result.contiguous = false;
        expected = start + n;
        for (qint64 i = 0; i < n; ++i) {
            result.peakLeft = std::max(result.peakLeft, double(std::abs(f[2 * i])));
            result.peakRight = std::max(result.peakRight, double(std::abs(f[2 * i + 1])));
        }
        result.frames += n;
    }
    return result;
}

// The first title the stream announces in-band, decoding until it comes
// (or the stream ends).
QString firstStreamTitle(AudioDecoder& decoder)
{
    QString title;
    QByteArray samples;
    qint64 start = 0;
    // The title is tested before decoding, so no further block is taken once it is known. If the
    // stream ends first, the result is empty.
    while (title.isEmpty() && decoder.decode(samples, start) == AudioDecoder::Status::Ok)
        title = decoder.streamTitle();
    return title;
}

// Multiplies before dividing to keep the milliseconds: 66150 * 1000 / 44100 = 1500. The rest is
// cut off, not rounded.
qint64 framesToMs(qint64 frames)
{
    return frames * 1000 / rate;
}

}  // namespace

class AudioDecoderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decodesEveryFormat_data();
    void decodesEveryFormat();
    void seekLandsOnTheTarget_data();
    void seekLandsOnTheTarget();
    void monoPlaysAtFullLevelOnBothChannels();
    void openFailures_data();
    void openFailures();
    void aLocalNameIsNeverReadAsAProtocol();
    void httpStreams_data();
    void httpStreams();
    void streamAnnouncesItsTitle();
    void streamTextsInEitherEncoding_data();
    void streamTextsInEitherEncoding();
    void droppedStreamEndsDecoding();

private:
    // Set by initTestCase, which Qt Test runs before the other slots. Tests write into it under
    // differing file names, so that one does not replace another's tone.
    QString m_folder;
};

void AudioDecoderTest::initTestCase()
{
    m_folder = TestEnvironment::makeFolder(QStringLiteral("decoder"));
}

void AudioDecoderTest::decodesEveryFormat_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<int>("sourceRate");
    // Opus does not take 44100 Hz, so its tone is made at 48000 and this row goes through
    // resampling as well.
    for (const QString& extension : audioExtensions)
        QTest::newRow(qPrintable(extension)) << extension << (extension == QLatin1String("opus") ? 48000 : 44100);
    QTest::newRow("wav at 48 kHz is resampled") << QStringLiteral("wav") << 48000;
    QTest::newRow("mp3 at 22.05 kHz is resampled") << QStringLiteral("mp3") << 22050;
}

void AudioDecoderTest::decodesEveryFormat()
{
    QFETCH(QString, extension);
    QFETCH(int, sourceRate);
    // The rate is part of the name because wav and mp3 each appear at two rates; without it their
    // rows would share a file.
    const QString path = AudioFixtures::tone(
        m_folder + QStringLiteral("/tone%1.%2").arg(sourceRate).arg(extension), 440, 1.0, 0.5, sourceRate);
    QVERIFY(!path.isEmpty());

    AudioDecoder decoder(rate, 2);
    QVERIFY2(decoder.open(QUrl::fromLocalFile(path)), qPrintable(decoder.errorString()));
    // The tolerances leave room for the padding that lossy formats add at the ends of a file.
    QVERIFY2(std::abs(decoder.durationMs() - 1000) <= 120, qPrintable(QString::number(decoder.durationMs())));
    QVERIFY(decoder.isSeekable());

    const Decoded decoded = decodeAll(decoder);
    QCOMPARE(decoded.last, AudioDecoder::Status::EndOfStream);
    QVERIFY(decoded.contiguous);
    QVERIFY2(std::abs(framesToMs(decoded.frames) - 1000) <= 60, qPrintable(QString::number(decoded.frames)));
    // The level is compared with the peak of the file itself and not with the 0.5 asked for, since
    // lossy encoding shifts peaks a little.
    const double expected = AudioFixtures::peakLevel(path);
    QVERIFY2(std::abs(decoded.peakLeft - expected) < 0.03,
             qPrintable(QStringLiteral("%1 vs %2").arg(decoded.peakLeft).arg(expected)));
    QVERIFY(std::abs(decoded.peakRight - expected) < 0.03);
}

void AudioDecoderTest::seekLandsOnTheTarget_data()
{
    QTest::addColumn<QString>("extension");
    for (const char* extension : {"mp3", "wav", "flac", "ogg", "m4a"})
        QTest::newRow(extension) << QString::fromLatin1(extension);
}

void AudioDecoderTest::seekLandsOnTheTarget()
{
    QFETCH(QString, extension);
    const QString path = AudioFixtures::tone(m_folder + QStringLiteral("/long.") + extension, 440, 3.0);
    QVERIFY(!path.isEmpty());
    AudioDecoder decoder(rate, 2);
    QVERIFY(decoder.open(QUrl::fromLocalFile(path)));

    // Decode a little, then jump: what follows starts exactly at the target.
    QByteArray samples;
    qint64 start = 0;
    // One block is taken first so that the seek starts from a decoder already under way, where
    // samples left over from before the jump would show as a wrong first frame.
    QCOMPARE(decoder.decode(samples, start), AudioDecoder::Status::Ok);
    QVERIFY(decoder.seek(1500));
    const Decoded rest = decodeAll(decoder);
    // 1500 * 44100 / 1000 = 66150, and it must match to the frame; only the length of the rest,
    // about 1500 ms of the 3 s tone, has a tolerance.
    QCOMPARE(rest.firstFrame, qint64(1500) * rate / 1000);
    QVERIFY(rest.contiguous);
    QVERIFY2(std::abs(framesToMs(rest.frames) - 1500) <= 60, qPrintable(QString::number(rest.frames)));

    // And back to the start after the end.
    QVERIFY(decoder.seek(0));
    // decodeAll has already run the decoder to its end. If the seek did not bring it back to life,
    // no block would come and firstFrame would be -1.
    QCOMPARE(decodeAll(decoder).firstFrame, qint64(0));
}

// Each side must carry the mono level of 0.6 itself. Splitting it by equal power would give 0.6 *
// 0.707 = 0.42, far outside the tolerance of 0.02.
void AudioDecoderTest::monoPlaysAtFullLevelOnBothChannels()
{
    const QString path = AudioFixtures::tone(m_folder + QStringLiteral("/mono.flac"), 440, 0.5, 0.6, 44100, 1);
    QVERIFY(!path.isEmpty());
    AudioDecoder decoder(rate, 2);
    QVERIFY(decoder.open(QUrl::fromLocalFile(path)));
    const Decoded decoded = decodeAll(decoder);
    QVERIFY2(std::abs(decoded.peakLeft - 0.6) < 0.02, qPrintable(QString::number(decoded.peakLeft)));
    QVERIFY(std::abs(decoded.peakRight - 0.6) < 0.02);
}

void AudioDecoderTest::openFailures_data()
{
    // Rows carry only a word for the source, as the files and the port have to be made when the
    // test runs; openFailures turns the word into a URL.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");
    QTest::newRow("missing file") << "missing" << int(QMediaPlayer::ResourceError);
    QTest::newRow("not audio") << "corrupt" << int(QMediaPlayer::FormatError);
    QTest::newRow("empty file") << "empty" << int(QMediaPlayer::FormatError);
    QTest::newRow("no source") << "none" << int(QMediaPlayer::ResourceError);
    QTest::newRow("nothing listening") << "closed port" << int(QMediaPlayer::NetworkError);
    // The name up to the NUL is a real tone: it is never what is opened.
    QTest::newRow("a NUL in the path") << "nul" << int(QMediaPlayer::ResourceError);
}

void AudioDecoderTest::openFailures()
{
    QFETCH(QString, kind);
    QFETCH(int, error);
    // The kind "none" matches no branch below, so the decoder is given an empty URL.
    QUrl source;
    if (kind == QLatin1String("missing")) {
        source = QUrl::fromLocalFile(m_folder + QStringLiteral("/nowhere.mp3"));
    } else if (kind == QLatin1String("corrupt")) {
        source = QUrl::fromLocalFile(AudioFixtures::corrupt(m_folder + QStringLiteral("/junk.mp3")));
    } else if (kind == QLatin1String("empty")) {
        QFile file(m_folder + QStringLiteral("/empty.wav"));
        // Opening for writing is enough to create the file; nothing is written, so it has no
        // bytes.
        QVERIFY(file.open(QIODevice::WriteOnly));
        source = QUrl::fromLocalFile(file.fileName());
    } else if (kind == QLatin1String("closed port")) {
        // Listening on port 0 lets the system pick a free port. The probe is closed before the
        // decoder tries it, so the connection finds no listener.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        source = QUrl(QStringLiteral("http://127.0.0.1:%1/stream").arg(port));
    } else if (kind == QLatin1String("nul")) {
        const QString tone = AudioFixtures::tone(m_folder + QStringLiteral("/real.wav"), 440, 0.5);
        QVERIFY(!tone.isEmpty());
        // Handed on as a C string, this path would end at the NUL and name real.wav, which would
        // open and play.
        source = QUrl::fromLocalFile(tone + QChar(u'\0') + QStringLiteral(".mp3"));
    }
    AudioDecoder decoder(rate, 2);
    QVERIFY(!decoder.open(source));
    QCOMPARE(int(decoder.errorKind()), error);
    QVERIFY(!decoder.errorString().isEmpty());
    QVERIFY(!decoder.isOpen());
    QByteArray samples;
    qint64 start = 0;
    // After a failed open, decode answers EndOfStream rather than Ok, so a loop like the one in
    // decodeAll ends at once.
    QCOMPARE(decoder.decode(samples, start), AudioDecoder::Status::EndOfStream);
}

void AudioDecoderTest::aLocalNameIsNeverReadAsAProtocol()
{
    // "concat:tone.wav" read as FFmpeg's concat protocol would play tone.wav;
    // as a local file it is the junk file of that name.
    const QString folder = m_folder + QStringLiteral("/protocol-names");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(!AudioFixtures::tone(folder + QStringLiteral("/tone.wav"), 440, 1.0).isEmpty());
    QVERIFY(!AudioFixtures::corrupt(folder + QStringLiteral("/concat:tone.wav")).isEmpty());
    const QString previous = QDir::currentPath();
    // The name has to be relative to look like a protocol, as an absolute path would start with a
    // slash; so the folder must be the current one while opening.
    QDir::setCurrent(folder);
    AudioDecoder decoder(rate, 2);
    const bool opened = decoder.open(QUrl::fromLocalFile(QStringLiteral("concat:tone.wav")));
    // The current directory belongs to the whole process. It is put back before the check, because
    // a failing QVERIFY returns from the method right away.
    QDir::setCurrent(previous);
    QVERIFY(!opened);
    // FormatError shows that the junk file was found and read; a name that was not found would
    // give ResourceError, as in openFailures.
    QCOMPARE(int(decoder.errorKind()), int(QMediaPlayer::FormatError));
}

void AudioDecoderTest::httpStreams_data()
{
    QTest::addColumn<bool>("live");
    QTest::addColumn<qint64>("cutAfterBytes");  // < 0: all of it
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("decodedMs");
    QTest::newRow("file over http") << false << qint64(-1) << int(AudioDecoder::Status::EndOfStream) << 1000;
    // A live stream announces no length: its server closing the connection
    // ends it, as the end of its file ends a file.
    QTest::newRow("live stream, closed by its server") << true << qint64(-1)
                                                       << int(AudioDecoder::Status::EndOfStream) << 1000;
    // A file whose connection drops before its announced length was cut
    // short: what came plays, and the rest is a failure.
    QTest::newRow("file over http, cut short") << false << qint64(5000) << int(AudioDecoder::Status::Error) << 290;
}

void AudioDecoderTest::httpStreams()
{
    QFETCH(bool, live);
    QFETCH(qint64, cutAfterBytes);
    QFETCH(int, last);
    QFETCH(int, decodedMs);
    const QString path = AudioFixtures::tone(m_folder + QStringLiteral("/http.mp3"), 440, 1.0, 0.5);
    QVERIFY(!path.isEmpty());
    HttpFileServer server;
    HttpFileServer::Options options;
    options.live = live;
    options.cutAfterBytes = cutAfterBytes;
    QVERIFY(server.start(path, options));

    AudioDecoder decoder(rate, 2);
    QVERIFY2(decoder.open(server.url()), qPrintable(decoder.errorString()));
    // Only the source with an announced length can be seeked; the live one cannot.
    QCOMPARE(decoder.isSeekable(), !live);
    const Decoded decoded = decodeAll(decoder);
    QCOMPARE(int(decoded.last), last);
    // The figure for the cut file is approximate, since a cut at a byte count need not fall
    // between two MP3 frames.
    QVERIFY2(std::abs(framesToMs(decoded.frames) - decodedMs) <= 80, qPrintable(QString::number(decoded.frames)));
    QVERIFY(std::abs(decoded.peakLeft - AudioFixtures::peakLevel(path)) < 0.03);
}

void AudioDecoderTest::streamAnnouncesItsTitle()
{
    const QString path = AudioFixtures::tone(m_folder + QStringLiteral("/icy.mp3"), 440, 2.0, 0.5);
    QVERIFY(!path.isEmpty());
    HttpFileServer server;
    HttpFileServer::Options options;
    options.live = true;
    // The accented letter makes the comparison cover the decoding of the text as well as finding
    // it.
    options.icyTitle = QStringLiteral("Artist - Title \u00e9");
    QVERIFY(server.start(path, options));

    AudioDecoder decoder(rate, 2);
    QVERIFY2(decoder.open(server.url()), qPrintable(decoder.errorString()));
    QCOMPARE(firstStreamTitle(decoder), options.icyTitle);
}

// A stream's name and genre in its answer head and its in-band title are
// read as UTF-8 when they are valid UTF-8, else as Latin-1 (older servers).
void AudioDecoderTest::streamTextsInEitherEncoding_data()
{
    QTest::addColumn<bool>("latin1");
    QTest::addColumn<QString>("name");
    // The note sign has no Latin-1 code, so this name comes out right only if it is read as UTF-8.
    QTest::newRow("utf-8") << false << QStringLiteral("Caf\u00e9 Radio \u266B");
    QTest::newRow("latin-1") << true << QStringLiteral("Caf\u00e9 Radio");
    // In Latin-1 the name starts with the bytes C3 A9, which are a valid UTF-8 é, but the later E9
    // before a space is not valid. One bad byte must turn the whole text to Latin-1, not just the
    // part around it.
    QTest::newRow("latin-1 that would pass for utf-8 in part") << true << QStringLiteral("\u00c3\u00a9t\u00e9 FM");
}

void AudioDecoderTest::streamTextsInEitherEncoding()
{
    QFETCH(bool, latin1);
    QFETCH(QString, name);
    const QString path = AudioFixtures::tone(m_folder + QStringLiteral("/named.mp3"), 440, 2.0, 0.5);
    QVERIFY(!path.isEmpty());
    LiveStreamServer server;
    LiveStreamServer::Options options;
    options.latin1Texts = latin1;
    options.icyTitle = QStringLiteral("Andr\u00e9 - Ch\u00e2teau");
    options.headers = {{"icy-name", name}, {"icy-genre", QStringLiteral("Chanson fran\u00e7aise")}};
    QVERIFY(server.start(path, options));

    AudioDecoder decoder(rate, 2);
    QVERIFY2(decoder.open(server.url()), qPrintable(decoder.errorString()));
    // The station's name arrives as the title in tags(), known once the stream is open; the title
    // of what is playing comes separately, through streamTitle().
    QCOMPARE(decoder.tags().title, name);
    QCOMPARE(decoder.tags().genre, QStringLiteral("Chanson fran\u00e7aise"));
    QCOMPARE(firstStreamTitle(decoder), options.icyTitle);
}

void AudioDecoderTest::droppedStreamEndsDecoding()
{
    const QString path = AudioFixtures::tone(m_folder + QStringLiteral("/cut.mp3"), 440, 3.0, 0.5);
    QVERIFY(!path.isEmpty());
    HttpFileServer server;
    HttpFileServer::Options options;
    options.live = true;
    // A third of a 3 s tone is about 1 s of sound, well below the 1500 ms allowed below.
    options.cutAfterBytes = QFileInfo(path).size() / 3;
    QVERIFY(server.start(path, options));

    AudioDecoder decoder(rate, 2);
    QVERIFY(decoder.open(server.url()));
    const Decoded decoded = decodeAll(decoder);
    // Either EndOfStream or Error will do here. What matters is that the decoder ended by itself
    // and not through the guard in decodeAll.
    QVERIFY(decoded.last != AudioDecoder::Status::Ok);
    QVERIFY2(framesToMs(decoded.frames) < 1500, qPrintable(QString::number(decoded.frames)));
}

OV_TEST_MAIN(AudioDecoderTest)
#include "tst_audiodecoder.moc"
