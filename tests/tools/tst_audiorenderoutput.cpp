/*
 * Renders small playlists and lists of cuts through AudioRender into real WAV and MP3 files, reads
 * the files back and compares samples, log lines, progress steps and folder contents with what is
 * expected. One group of tests checks the sound: joins, levels, format conversion, and a byte
 * comparison with a plain whole-buffer mix built here. The other checks where a render may write,
 * by trying links, hard links, swapped folders, file names with a NUL and a recording in progress.
 * All of them use the one music library that initTestCase sets up, and its database file must come
 * through the target tests unchanged.
 */
#include "AudioFileStream.h"
#include "AudioFileWriter.h"
#include "AudioFixtures.h"
#include "AudioRender.h"
#include "FfmpegWrapper.h"
#include "LibraryLocks.h"
#include "MusicLibrary.h"
#include "RenderTarget.h"
#include "StagedFile.h"
#include "StreamArchive.h"
#include "TestMain.h"
#include "ToolsTestSupport.h"
#include "TrackParams.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <thread>

using namespace ToolsTestSupport;

namespace {

// Artist and title decide how a row is named in the progress text. With both it reads "Artist -
// First", with a title alone "Second", and with neither the whole file path appears, as
// rendersRowsWithCrossfadesAndLevels expects.
Track fileRow(const QString& path, const QString& artist = {}, const QString& title = {})
{
    Track track;
    track.filePath = path;
    track.artist = artist;
    track.title = title;
    return track;
}

// A render passes over such a row and leaves it out of its track count: the five rows in
// rendersRowsWithCrossfadesAndLevels, one a command and one a stream, are logged as 3 tracks.
Track commandRow(const QString& command)
{
    Track track;
    track.isCommand = true;
    track.command = command;
    return track;
}

// The address goes into the same field as a file's path, so only isStream tells this row from a
// file row.
Track streamRow(const QString& url)
{
    Track track;
    track.filePath = url;
    track.isStream = true;
    return track;
}

// Collects one argument of every recorded signal as text, in the order of emission. For logMessage
// that is argument 0, the line itself. For progress argument 0 is the percentage and argument 1
// the status text. The index must exist in the signal.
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

// Keeps file writes of this process below a size while it lives.
class FileSizeLimit
{
public:
    // The order matters: going over the limit raises SIGXFSZ, which ends the process by default,
    // so the signal is ignored before the limit drops. A write past the limit then fails with an
    // error the writer can report. Only the soft limit is lowered. The hard one stays, so the
    // destructor can raise the soft limit again without special rights.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // Undone in reverse order: the old limit returns first, so at no moment is the low limit
        // in force together with the old signal handler.
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    // A copy would put the limit and the handler back a second time, at its own end of life, so
    // copying is ruled out.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
};

// A 2-second stereo ramp from 0 to 0.9, for checking where a cut starts.
QString rampWav(const QString& path, int frames, int sampleRate)
{
    // Both channels get the same value, so a sample tells its source frame whichever channel is
    // read. With 88200 frames, frame 22050 holds 0.9 * 0.25 * 32768 = 7372.8, rounded to 7373. The
    // highest value stays below 29492, inside the 16-bit range.
    QList<qint16> samples;
    for (int f = 0; f < frames; ++f) {
        const qint16 value = qint16(std::lround(0.9 * f / frames * 32768.0));
        samples << value << value;
    }
    return writeWav16(path, sampleRate, 2, samples);
}

// Expected levels go through the writer's own conversion, so a comparison with a written sample
// does not depend on how that conversion rounds.
int pcmOf(double value)
{
    return AudioFileWriter::toPcm16(float(value));
}

// One input of a reference render: a file row with its level, or a cut.
struct ReferenceInput
{
    // gain is applied to every input, so a caller that renders cuts passes 1.0. The start and the
    // length count only for cuts, where a length of 0 or less means up to the end of the file.
    QString path;
    double gain = 1.0;
    qint64 startMs = 0;
    qint64 lengthMs = 0;
};

// A file decoded whole, kept for the next reference render that uses it.
struct DecodedFile
{
    // A failed decode is kept as well, with ok left false, so a file that is not there is tried
    // once and then skipped by every reference that names it.
    bool ok = false;
    SampleBuffer samples;
    int rate = 0;
    int channels = 0;
};

// The cache is keyed by path alone and lives as long as the program, so a file must not change
// after its first use here. The returned reference points into the hash, and a later insertion may
// move the entries: use or copy the result before the next call. There is no lock, so calls belong
// on one thread.
const DecodedFile& decodedOnce(const QString& path)
{
    static QHash<QString, DecodedFile> decoded;
    const auto found = decoded.constFind(path);
    if (found != decoded.constEnd())
        return *found;
    DecodedFile file;
    AudioRender decoder;
    file.ok = decoder.decodeFile(path, file.samples, file.rate, file.channels, AudioRender::decodeTimeoutMs);
    return *decoded.insert(path, std::move(file));
}

// The render as one whole-buffer mix: every input decoded whole, converted,
// mixed into one growing buffer with mixFramesInto, clipped and written at
// once. A render must give the very same samples. An input's file is
// decoded once for all the references that use it.
bool writeReferenceRender(const QList<ReferenceInput>& inputs, bool cuts, int crossfadeMs, const QString& out)
{
    SampleBuffer mix;
    qint64 position = 0;
    int rate = 0;
    int channels = 0;
    // The position is a frame count that marks where the next input would start without a
    // crossfade. Each pass decodes, converts, cuts, steps back by the fade, mixes and moves the
    // position on. Skipped inputs leave it where it was, so the inputs on either side of them are
    // joined directly.
    for (const ReferenceInput& input : inputs) {
        const DecodedFile& decoded = decodedOnce(input.path);
        if (!decoded.ok)
            continue;
        // A copy, because the conversion below works on the buffer it is given and the cached
        // decode must keep its own format for the next reference.
        SampleBuffer samples = decoded.samples;
        const int inputRate = decoded.rate;
        const int inputChannels = decoded.channels;
        // The first input that decodes settles the output format, with 44100 Hz and two channels
        // as the lowest values. A 22050 Hz mono file gives 44100 Hz stereo, a 48000 Hz one keeps
        // its rate. This happens before the cut is looked at, so a cut that adds nothing can still
        // settle the format.
        if (rate == 0) {
            rate = std::max(inputRate, 44100);
            channels = std::max(inputChannels, 2);
        }
        AudioRender::convertFormat(samples, inputRate, inputChannels, rate, channels);
        const float* data = samples.constData();
        qint64 frames = samples.size() / channels;
        if (cuts) {
            // Milliseconds times rate is a frame count in thousandths. A product under 1000 is
            // less than one frame, and a negative start falls in the same case: both begin at
            // frame 0. A start of 500 ms at 44100 Hz gives 22050000 / 1000 = frame 22050.
            const qint64 startProduct = input.startMs * rate;
            const qint64 first = startProduct >= 1000 ? startProduct / 1000 : 0;
            const qint64 lengthProduct = input.lengthMs * rate;
            // A length of zero, a negative one or one under a frame runs to the end, and a longer
            // one stops at the end. For 88200 frames at 44100 Hz, a start of 1500 ms is frame
            // 66150; a length of 9000 ms would reach frame 463050 and is held to 88200, which
            // leaves 22050 frames.
            const qint64 last = input.lengthMs <= 0 || lengthProduct < 1000 ? frames
                                                                           : std::min(first + lengthProduct / 1000, frames);
            // A cut that begins at or past the end adds nothing. Leaving before the position moves
            // back keeps the next input from overlapping by two fades.
            if (first >= frames || last <= first)
                continue;
            data += first * channels;
            frames = last - first;
        }
        qint64 fade = 0;
        // Only an input that follows something already mixed is faded in. At 44100 Hz, 200 ms are
        // 8820 frames, and the input starts that many frames before the end of the one before it.
        if (!mix.isEmpty() && crossfadeMs >= 1) {
            fade = qint64(rate) * crossfadeMs / 1000;
            position -= fade;
        }
        // A fade longer than all that came before would start below zero: after 4410 frames, a
        // fade of 88200 gives -83790, so the input starts at frame 0. The fade keeps its full
        // length, so the input is still partly faded if it ends before the fade does.
        position = std::max<qint64>(position, 0);
        AudioRender::mixFramesInto(mix, data, frames, position, fade, channels, input.gain);
        // This is the end of the latest input and not always the end of the mix. A 1 s input faded
        // over 3 s into a 45 s one runs from 42 s to 43 s, and the next input steps back from 43
        // s.
        position += frames;
    }
    // Clipping has to wait until every input is mixed: a later fade still adds to samples already
    // in the buffer, and clipping those early would change the sum.
    AudioRender::clipToFullScale(mix);
    QString error;
    return !mix.isEmpty() && AudioRender::writeAudioFile(mix, rate, channels, out, 0, &error);
}

}  // namespace

// A render runs at a low priority: on two busy cores the seven renders of
// theMixIsTheWholeBufferMix take minutes. Each test function may take as long
// as the whole test's CTest limit (tests/tools/CMakeLists.txt), which the
// harness main gives Qt Test as its limit for one function.
class AudioRenderOutputTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots, this one first and once. A slot whose name ends in _data is
    // not a test by itself: it fills the table whose rows are fed one by one to the slot of the
    // same name without that ending.
    void initTestCase();

    void rendersRowsWithCrossfadesAndLevels();
    void theFirstDecodedRowFixesTheFormat_data();
    void theFirstDecodedRowFixesTheFormat();
    void aFirstRowShorterThanTheCrossfade();
    void nothingToRender();
    void rendersToMp3();
    void aRenderFailingMidwayKeepsTheOlderFile();
    void oneRenderAtATime();

    void theMixIsTheWholeBufferMix_data();
    void theMixIsTheWholeBufferMix();
    void refusedTargets_data();
    void refusedTargets();
    void targetsReachedThroughLinks_data();
    void targetsReachedThroughLinks();
    void aPlaceTakenAfterTheCheckIsNotWritten_data();
    void aPlaceTakenAfterTheCheckIsNotWritten();
    void aLinkMadeWhileTheRenderDecodesIsNotFollowed();
    void aFolderSwappedForALinkKeepsTheFile();
    void theFileTheArchiveRecordsIsNoTarget();
    void theLibraryKeepsItsLocks_data();
    void theLibraryKeepsItsLocks();
    void aCheckLeavesNothingToInherit();
    void aPathWithANulReachesNoEntry();
    void aFullDiskFailsTheRender();

    void segmentsAreCutAndJoined();
    void segmentLengths_data();
    void segmentLengths();
    void segmentsWithNothingToAssemble();
};

void AudioRenderOutputTest::initTestCase()
{
    // Several tests below need the library.db in the configuration folder to exist, as a link's
    // goal or as a file that must not change.
    QVERIFY(MusicLibrary::initialize());
}

// Sources for the comparison with the whole-buffer mix, by name: a letter
// and a length, in the formats the rows name.
struct Source
{
    // A name with a dot is used as the file name and gets its format from there, as "c35.mp3"
    // does. A name without one gets ".flac" added. Lower down the same rule is applied twice, when
    // the sources are made and when a row looks its source up, and the two must agree.
    const char* name;
    double frequency;
    double seconds;
    int rate;
    int channels;
};

void AudioRenderOutputTest::theMixIsTheWholeBufferMix_data()
{
    QTest::addColumn<QStringList>("names");   // of the sources below, "gone" for a missing file
    QTest::addColumn<QList<double>>("gains");  // per row
    QTest::addColumn<int>("crossfadeMs");
    QTest::addColumn<bool>("cuts");
    QTest::addColumn<QList<qint64>>("cutMs");  // start and length per row, for cuts

    // Eight entries, as many as the longest table row has names. Shorter rows read only the first
    // ones, so a row with more names needs a longer list.
    const QList<double> unity(8, 1.0);
    QTest::newRow("long rows butted") << QStringList{"a45", "b40", "c35.mp3"} << unity << 0 << false << QList<qint64>{};
    // In the crossfaded row "a45" stands twice with the levels 0.5 and 2.5, and "gone" sits in the
    // middle: its own level is never used, and the rows around it must be joined as if it were not
    // listed.
    QTest::newRow("long rows crossfaded with levels")
        << QStringList{"a45", "b40", "gone", "c35.mp3", "a45"} << QList<double>{0.5, 1.7, 1.0, 0.8, 2.5} << 2000
        << false << QList<qint64>{};
    // With 3 s of crossfade, "a45" ends at 45 s, "s1" runs from 42 s to 43 s, and "b40" starts at
    // 40 s, before "s1" does. Several rows therefore sound at once, which a render that writes
    // finished frames away early has to allow for.
    QTest::newRow("rows shorter than the crossfade")
        << QStringList{"a45", "s1", "b40", "s1", "t400ms", "s1", "c35.mp3", "s1"} << unity << 3000 << false
        << QList<qint64>{};
    // The first row lasts 1 s and the fade 2.5 s, so the second starts at frame 0 and ends at 0.4
    // s, and the third is again held at frame 0. Three rows start together.
    QTest::newRow("a first row shorter than the crossfade")
        << QStringList{"s1", "t400ms", "a45", "b40"} << unity << 2500 << false << QList<qint64>{};
    QTest::newRow("converted rows") << QStringList{"m22", "w48", "a45", "m22", "w48"} << unity << 1500 << false
                                    << QList<qint64>{};
    QTest::newRow("a 48 kHz first row") << QStringList{"w48", "a45", "m22", "c35.mp3"} << unity << 700 << false
                                        << QList<qint64>{};
    // The cut numbers are pairs of start and length. "a45" plays 12 s from 5 s on, "b40" plays
    // whole, "c35.mp3" is asked for from 41 s on, past its 35 s, and adds nothing. The last cut,
    // 300 ms long, is exactly as long as the crossfade.
    QTest::newRow("cuts") << QStringList{"s1", "a45", "w48", "b40", "gone", "c35.mp3", "s1"} << unity << 300 << true
                          << QList<qint64>{0, 0, 5000, 12000, 20000, 9000, 0, 0, 0, 0, 41000, 0, 200, 300};
}

void AudioRenderOutputTest::theMixIsTheWholeBufferMix()
{
    QFETCH(QStringList, names);
    QFETCH(QList<double>, gains);
    QFETCH(int, crossfadeMs);
    QFETCH(bool, cuts);
    QFETCH(QList<qint64>, cutMs);

    static const Source sources[] = {{"a45", 440, 45, 44100, 2},   {"b40", 550, 40, 44100, 2},
                                     {"c35.mp3", 660, 35, 44100, 2}, {"s1", 880, 1, 44100, 2},
                                     {"t400ms", 990, 0.4, 44100, 2}, {"m22", 330, 12, 22050, 1},
                                     {"w48", 770, 31, 48000, 2}};
    // Static, so the sources are made for the first table row and used again by the following
    // ones.
    static QString folder;
    if (folder.isEmpty()) {
        folder = TestEnvironment::makeFolder(QStringLiteral("whole-buffer-sources"));
        // Made side by side, one ffmpeg each.
        std::vector<QString> made(std::size(sources));
        std::vector<std::thread> makers;
        for (size_t i = 0; i < std::size(sources); ++i) {
            // The vector of results has its full size before the first thread starts, and each
            // thread writes only its own element, so no lock is needed. The index is captured by
            // value because the loop changes it while threads run.
            makers.emplace_back([&made, i] {
                const Source& source = sources[i];
                const QString name = QString::fromLatin1(source.name);
                const QString path = folder + QLatin1Char('/') + name + (name.contains('.') ? "" : ".flac");
                made[i] = AudioFixtures::tone(path, source.frequency, source.seconds, 0.6, source.rate, source.channels);
            });
        }
        // All threads are joined before anything is verified: QVERIFY leaves the function when it
        // fails, and destroying a thread that has not been joined ends the program.
        for (std::thread& maker : makers)
            maker.join();
        for (const QString& path : made)
            QVERIFY(!path.isEmpty());
    }

    QList<Track> rows;
    QList<RenderSegment> segments;
    QList<ReferenceInput> inputs;
    for (int i = 0; i < names.size(); ++i) {
        const QString& name = names.at(i);
        const QString path = folder + QLatin1Char('/') + name + (name.contains('.') ? "" : ".flac");
        // A level is stored per file: each row gets a copy of its source.
        QString rowPath = path;
        // Cuts carry no level and "gone" has no file to copy, so both use the plain path. The
        // table row's name and the index in the file name keep two copies of one source apart, so
        // "a45" can have the level 0.5 in one place and 2.5 in another.
        if (!cuts && name != QLatin1String("gone")) {
            rowPath = folder + QStringLiteral("/row%1-%2-").arg(QTest::currentDataTag()).arg(i) + QFileInfo(path).fileName();
            // QFile::copy does not overwrite, so a copy left at that name has to go first.
            QFile::remove(rowPath);
            QVERIFY(QFile::copy(path, rowPath));
            TrackParams params;
            params.level = gains.at(i);
            TrackParams::save(rowPath, params);
        }
        rows << fileRow(rowPath);
        // Row i has its start at 2 * i and its length right after it: row 1 of the cuts reads
        // entries 2 and 3, 5000 and 12000.
        const qint64 startMs = cuts ? cutMs.at(2 * i) : 0;
        const qint64 lengthMs = cuts ? cutMs.at(2 * i + 1) : 0;
        segments << RenderSegment{rowPath, startMs, lengthMs};
        // The reference decodes the source itself: a row's copy holds the same bytes.
        inputs << ReferenceInput{path, cuts ? 1.0 : gains.at(i), startMs, lengthMs};
    }

    const QString out = TestEnvironment::makeFolder(QStringLiteral("whole-buffer-") + QTest::currentDataTag());
    QVERIFY(writeReferenceRender(inputs, cuts, crossfadeMs, out + "/reference.wav"));
    AudioRender render;
    QSignalSpy log(&render, &AudioRender::logMessage);
    const bool written = cuts ? render.renderSegments(segments, out + "/render.wav", crossfadeMs, 192)
                              : render.renderPlaylist(rows, out + "/render.wav", crossfadeMs, 192);
    QVERIFY2(written, qPrintable(texts(log).join('\n')));

    const QByteArray expected = readAll(out + "/reference.wav");
    const QByteArray actual = readAll(out + "/render.wav");
    // The sizes are compared first: the search below for the first differing byte relies on equal
    // sizes and on a difference being there, and has no bound of its own.
    QCOMPARE(actual.size(), expected.size());
    if (actual != expected) {
        qsizetype first = 0;
        while (actual.at(first) == expected.at(first))
            ++first;
        // The frame is counted from behind a 44-byte WAV header, with 4 bytes to a frame of two
        // 16-bit channels: byte 48 is the start of frame 1. For a difference inside the header
        // only the byte number means something.
        QFAIL(qPrintable(QStringLiteral("the renders differ from byte %1 on (frame %2)").arg(first).arg((first - 44) / 4)));
    }
}

void AudioRenderOutputTest::refusedTargets_data()
{
    QTest::addColumn<QString>("target");  // <config> is the program's configuration folder
    QTest::addColumn<QByteArray>("existing");  // what the file holds before; empty: no file
    QTest::addColumn<QString>("reason");

    const QString notRenderable = QStringLiteral("the file name must end in .wav or .mp3");
    const QString ownFile = QStringLiteral("it is one of the program's own files");
    const QString notAudio = QStringLiteral("the file there is not a WAV or MP3 file, so it is not replaced");
    // The reason in each row also fixes the order of the checks. The database and the settings
    // file are turned down for their names before anyone asks whose files they are. The
    // now-playing file, which holds plain text under an .mp3 name, is reported as the program's
    // own and not as a file that is no audio.
    QTest::newRow("the library database") << "<config>/library.db" << QByteArray() << notRenderable;
    QTest::newRow("the settings file") << "<settings>" << QByteArray() << notRenderable;
    QTest::newRow("the event store") << "<config>/events.json" << QByteArray("[]") << notRenderable;
    QTest::newRow("no suffix") << "<out>/show" << QByteArray() << notRenderable;
    QTest::newRow("another suffix") << "<out>/show.flac" << QByteArray() << notRenderable;
    QTest::newRow("a link to the library database") << "<out>/link.wav" << QByteArray() << ownFile;
    QTest::newRow("the now-playing file") << "<out>/nowplaying.mp3" << QByteArray("Artist - Title") << ownFile;
    // In this row nowplaying.mp3 is not created, so the link leads nowhere yet. It is refused for
    // where it leads, since writing through it would create the program's file.
    QTest::newRow("a link to a program file not made yet") << "<out>/dangling.wav" << QByteArray() << ownFile;
    QTest::newRow("a text file named .wav") << "<out>/notes.wav" << QByteArray("keep me, I am not audio") << notAudio;
    QTest::newRow("a database named .mp3") << "<out>/copy.mp3" << QByteArray("SQLite format 3\0more") << notAudio;
    // The system reads a path only up to a NUL: these name "autostart.desktop"
    // (a new file of any name) and "source.wav" (a file to replace).
    const QString holdsNul = QStringLiteral("the path holds a NUL character");
    // Built from a single character, because a string made from a plain literal would end at the
    // NUL. Joined on this way, the NUL stays inside the path and the text still ends in .wav or
    // .mp3.
    const QString nul(QChar(u'\0'));
    QTest::newRow("a NUL before .wav") << "<out>/autostart.desktop" + nul + ".wav" << QByteArray() << holdsNul;
    QTest::newRow("a NUL before .mp3") << "<out>/autostart.desktop" + nul + ".mp3" << QByteArray() << holdsNul;
    QTest::newRow("a NUL after a WAV's name") << "<out>/source.wav" + nul + ".wav" << QByteArray() << holdsNul;
    QTest::newRow("a NUL in the folder") << "<out>" + nul + "/x/show.wav" << QByteArray() << holdsNul;
}

// A render never writes over the program's own files or over a file that
// is not a render's kind: it says why and writes nothing.
void AudioRenderOutputTest::refusedTargets()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, existing);
    QFETCH(QString, reason);

    const QString out = TestEnvironment::makeFolder(QStringLiteral("refused-") + QTest::currentDataTag());
    const QString source = constantWav(out + "/source.wav", 0.25, 4410, 44100, 2);
    const QString database = MusicLibrary::databaseFolder() + QStringLiteral("/library.db");
    QVERIFY(QFileInfo::exists(database));
    QVERIFY(QFile::link(database, out + "/link.wav"));
    QVERIFY(QFile::link(out + "/nowplaying.mp3", out + "/dangling.wav"));
    QSettings settings;
    // This setting is what makes nowplaying.mp3 one of the program's own files. It is written out
    // at once, because for the settings file row the file's bytes are read below as the state to
    // keep, and a delayed write would change them.
    settings.setValue(QStringLiteral("nowplaying/path"), out + "/nowplaying.mp3");
    settings.sync();

    QString path = target;
    path.replace("<config>", MusicLibrary::databaseFolder()).replace("<out>", out).replace("<settings>", settings.fileName());
    // Rows with no content to write either name a file that is there already, such as the
    // database, or a place that must stay empty.
    if (!existing.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(existing);
    }
    const QByteArray before = readAll(path);
    const QByteArray databaseBefore = readAll(database);
    const QByteArray sourceBefore = readAll(source);
    // Hidden files are listed too, so a part file left in the target's folder would show as a
    // difference.
    const QStringList filesBefore = QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden);

    AudioRender render;
    QSignalSpy log(&render, &AudioRender::logMessage);
    QSignalSpy progress(&render, &AudioRender::progress);
    QVERIFY(!render.renderPlaylist({fileRow(source)}, path, 0, 192));
    QVERIFY(!render.renderSegments({RenderSegment{source, 0, 0}}, path, 0, 192));
    // Both ways into the renderer must refuse with the same reason; only the word in front
    // differs. Exactly these two lines are expected, and no progress signal, so the refusal comes
    // before any row is reported as decoding.
    QCOMPARE(texts(log), (QStringList{QStringLiteral("Render: refused %1: %2").arg(path, reason),
                                      QStringLiteral("Teaser: refused %1: %2").arg(path, reason)}));
    QVERIFY(progress.isEmpty());
    QCOMPARE(readAll(path), before);
    QCOMPARE(readAll(database), databaseBefore);
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden), filesBefore);
    // This is the file the system would have made had the path been handed over and cut at its
    // NUL.
    QVERIFY(!QFileInfo::exists(out + "/autostart.desktop"));
    QCOMPARE(readAll(source), sourceBefore);
    settings.remove(QStringLiteral("nowplaying/path"));
}

namespace {

const QString ownFileReason = QStringLiteral("it is one of the program's own files");
const QString notAudioReason = QStringLiteral("the file there is not a WAV or MP3 file, so it is not replaced");
// Applies only where the link leads to a file that does not exist. One that exists is judged by
// what it holds: the fixture below has a WAV under the name library.db, and a render may replace
// it through a link.
const QString newNameReason = QStringLiteral("it is a link to a new file whose name does not end in .wav or .mp3");

// Gives the text stored in the link, relative if it was made so, without following it any further.
// The error object keeps a failure from throwing, and a path that is no link gives an empty
// string.
QString linkText(const QString& path)
{
    std::error_code error;
    return QString::fromStdString(std::filesystem::read_symlink(QFile::encodeName(path).toStdString(), error).string());
}

// Every entry under `root` (links not followed) with what it is: a link and
// where it leads, a folder, or a file and what it holds.
QMap<QString, QByteArray> entriesUnder(const QString& root)
{
    QMap<QString, QByteArray> entries;
    // The System filter is needed for links that lead nowhere, such as "n.wav" in the fixture,
    // which Qt otherwise leaves out. Since links are not followed, a link to the configuration
    // folder appears as one entry and the folder behind it is not walked.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString name = QDir(root).relativeFilePath(path);
        // The test for a link must come first, because the test for a folder follows links:
        // "u/sub" would otherwise be noted as a folder and its goal lost.
        if (info.isSymLink())
            entries.insert(name, "link to " + linkText(path).toUtf8());
        else if (info.isDir())
            entries.insert(name, "folder");
        else
            entries.insert(name, readAll(path));
    }
    return entries;
}

// Asks what the file contains and not what it is called, so a WAV written under an .mp3 name would
// not pass.
bool holdsMp3(const QString& path)
{
    return AudioFixtures::probe(path).value(QStringLiteral("codec_name")) == QStringLiteral("mp3");
}

}  // namespace

void AudioRenderOutputTest::targetsReachedThroughLinks_data()
{
    QTest::addColumn<QString>("target");   // under the fixture folder
    QTest::addColumn<QString>("reason");   // empty: written
    QTest::addColumn<QString>("writtenAt");  // the file the render must make or replace

    // Links are taken as the system takes them: "sub/.." is the folder above
    // where "sub" leads, and a chain of links is followed to its end.
    QTest::newRow("a link through a folder link and ..") << "u/out.wav" << "" << "o/dbl/library.db";
    // The link's text is "sub/../cfg/library.db". "u/sub" leads to "o/a", the folder above that is
    // "o", and "o/cfg" leads to the configuration folder, so the library is reached. Shortened as
    // text it would be "u/cfg/library.db", which does not exist, and the library would go
    // unnoticed.
    QTest::newRow("a link through .. into the configuration folder") << "u/own.wav" << ownFileReason << "";
    // The file to make is o/x/notes.wav, which is new. Read as text, the path would name
    // u/x/notes.wav, a text file that has to stay. The next row is the mirror image: its text file
    // is in o/x, and u/x has nothing of that name.
    QTest::newRow("a path through a folder link and ..") << "u/sub/../x/notes.wav" << "" << "o/x/notes.wav";
    QTest::newRow("the same path onto a text file") << "u/sub/../x/letter.wav" << notAudioReason << "";
    QTest::newRow("two links in a row") << "chain.wav" << "" << "real.wav";
    QTest::newRow("two links in a row, MP3") << "chain.mp3" << "" << "real.mp3";
    QTest::newRow("two links in a row to a text file") << "chainletter.wav" << notAudioReason << "";
    QTest::newRow("a link to a new file of another kind") << "n.wav" << newNameReason << "";
}

// A render writes the file the system reaches through the path, the same
// one the check looked at, and leaves every link on the way and every other
// file as it was: the library database above all.
void AudioRenderOutputTest::targetsReachedThroughLinks()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QFETCH(QString, writtenAt);

    // The source lies outside the folder that is compared before and after, so that folder holds
    // nothing but the fixture.
    const QString source = constantWav(TestEnvironment::makeRowFolder("links-source-") + "/source.wav", 0.25,
                                       4410, 44100, 2);
    const QString root = TestEnvironment::makeRowFolder("links-");
    const QString config = MusicLibrary::databaseFolder();
    const QString database = config + QStringLiteral("/library.db");
    for (const char* folder : {"o/a", "o/dbl", "o/x", "u/x"})
        QVERIFY(QDir(root).mkpath(folder));
    // A relative link is followed from the folder it stands in: "../o/a" inside "u" is "o/a" under
    // the root. That makes "u/sub/.." the folder "o" for the system and "u" for someone who only
    // shortens the text.
    QVERIFY(QFile::link("../o/a", root + "/u/sub"));
    QVERIFY(QFile::link(config, root + "/u/dbl"));
    QVERIFY(QFile::link(config, root + "/o/cfg"));
    // Followed step by step this is "o/dbl/library.db", a WAV made below. Shortened as text it is
    // "u/dbl/library.db", and since "u/dbl" leads to the configuration folder, that would be the
    // library database.
    QVERIFY(QFile::link("sub/../dbl/library.db", root + "/u/out.wav"));
    QVERIFY(QFile::link("sub/../cfg/library.db", root + "/u/own.wav"));
    for (const char* textFile : {"u/x/notes.wav", "o/x/letter.wav", "letter.txt"}) {
        QFile text(root + "/" + textFile);
        QVERIFY(text.open(QIODevice::WriteOnly) && text.write("Dear listeners, keep me") > 0);
    }
    // What "u/out.wav" reaches: an earlier render under a database's name,
    // while the same words read as text reach the library itself.
    QVERIFY(!constantWav(root + "/o/dbl/library.db", 0.5, 100, 44100, 2).isEmpty());
    QVERIFY(!constantWav(root + "/real.wav", 0.5, 100, 44100, 2).isEmpty());
    // chain.wav leads to mid.wav and that one to real.wav. A render that followed only one link
    // would put its file in place of mid.wav, which the comparison of all entries would show.
    QVERIFY(QFile::link("real.wav", root + "/mid.wav"));
    QVERIFY(QFile::link("mid.wav", root + "/chain.wav"));
    QVERIFY(!AudioFixtures::tone(root + "/real.mp3", 300, 0.5).isEmpty());
    QVERIFY(QFile::link("real.mp3", root + "/mid.mp3"));
    QVERIFY(QFile::link("mid.mp3", root + "/chain.mp3"));
    QVERIFY(QFile::link("letter.txt", root + "/midletter.wav"));
    QVERIFY(QFile::link("midletter.wav", root + "/chainletter.wav"));
    QVERIFY(QFile::link("n.txt", root + "/n.wav"));

    const QMap<QString, QByteArray> before = entriesUnder(root);
    const QByteArray databaseBefore = readAll(database);
    QVERIFY(!databaseBefore.isEmpty());

    const QString path = root + "/" + target;
    AudioRender render;
    QSignalSpy log(&render, &AudioRender::logMessage);
    const bool written = render.renderPlaylist({fileRow(source)}, path, 0, 192);

    QCOMPARE(readAll(database), databaseBefore);
    QMap<QString, QByteArray> after = entriesUnder(root);
    if (reason.isEmpty()) {
        QVERIFY2(written, qPrintable(texts(log).join('\n')));
        // The log names the path as it was asked for, for instance chain.wav, and not the file
        // that was reached.
        QCOMPARE(texts(log).constLast(), QStringLiteral("Render: wrote %1 (1 tracks)").arg(QFileInfo(path).fileName()));
        const QString file = root + "/" + writtenAt;
        if (writtenAt.endsWith(".mp3")) {
            QVERIFY(holdsMp3(file));
            // The MP3 is only checked for its kind and for having changed. The WAV's length is
            // exact: 4410 frames came from the source, while the files standing there before had
            // 100.
            QVERIFY(after.value(writtenAt) != before.value(writtenAt));
        } else {
            QCOMPARE(readWav(file).samples.size(), 4410 * 2);
        }
        // The written file is taken out of both lists, as it is either new or changed. What
        // remains has to be equal, so a replaced link, a stray part file or a touched neighbour
        // all fail here.
        after.remove(writtenAt);
        QMap<QString, QByteArray> expected = before;
        expected.remove(writtenAt);
        QCOMPARE(after, expected);
    } else {
        QVERIFY(!written);
        QCOMPARE(texts(log), QStringList{QStringLiteral("Render: refused %1: %2").arg(path, reason)});
        QCOMPARE(after, before);
    }
}

void AudioRenderOutputTest::aPlaceTakenAfterTheCheckIsNotWritten_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("earlier");  // an earlier render stood there at the check

    QTest::newRow("a new WAV") << "show.wav" << false;
    QTest::newRow("over an earlier WAV") << "show.wav" << true;
    QTest::newRow("a new MP3") << "show.mp3" << false;
    QTest::newRow("over an earlier MP3") << "show.mp3" << true;
}

// Between the check and the end of the writing a link to the library takes
// the target's place: the writer neither follows it nor replaces it, says
// why, and leaves no part file.
void AudioRenderOutputTest::aPlaceTakenAfterTheCheckIsNotWritten()
{
    QFETCH(QString, name);
    QFETCH(bool, earlier);

    const QString folder = TestEnvironment::makeFolder(QStringLiteral("taken-") + QTest::currentDataTag());
    const QString path = folder + "/" + name;
    const QString database = MusicLibrary::databaseFolder() + QStringLiteral("/library.db");
    if (earlier)
        QVERIFY(!AudioFixtures::tone(path, 300, 0.5).isEmpty());
    const QByteArray databaseBefore = readAll(database);

    // The check is done once, while the place is still free or holds an earlier render. Its result
    // is handed to the stream further down, after the place has changed, so the stream works with
    // what was true at the check.
    RenderTarget target = RenderTarget::check(path);
    QCOMPARE(target.problem(), QString());
    QVERIFY(!QFileInfo::exists(path) || QFile::remove(path));
    QVERIFY(QFile::link(database, path));

    QString error;
    {
        // The inner block ends the stream before the folder is listed, so whatever it clears away
        // at its end is gone by then. Opening and writing must succeed although the link is
        // already there: only the commit, which would take the place, fails.
        AudioFileStream stream(target.takeEntry(), path, 128);
        const SampleBuffer samples = sine(440, 1.0, 0.5, 44100, 2);
        QVERIFY2(stream.open(44100, 2, &error), qPrintable(error));
        QVERIFY2(stream.write(samples.constData(), samples.size() / 2, &error), qPrintable(error));
        QVERIFY(!stream.commit(&error));
    }
    QCOMPARE(error, QStringLiteral("could not replace %1: the file there changed while it was written").arg(path));

    QCOMPARE(readAll(database), databaseBefore);
    // The link still leads where it did, so it was neither followed nor exchanged for a new file.
    QCOMPARE(linkText(path), database);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{name});
}

// The same through a whole render: the link is made as the render begins
// to decode (a first row that must be counted whole before anything is
// mixed, so nothing is written yet).
void AudioRenderOutputTest::aLinkMadeWhileTheRenderDecodesIsNotFollowed()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("link-while-decoding"));
    const QString source = AudioFixtures::tone(folder + "/slow.mp3", 440, 60.0, 0.5, 22050, 1);
    QVERIFY(!source.isEmpty());
    const QString out = TestEnvironment::makeFolder(QStringLiteral("link-while-decoding-out")) + "/show.wav";
    const QString database = MusicLibrary::databaseFolder() + QStringLiteral("/library.db");
    const QByteArray databaseBefore = readAll(database);

    AudioRender render;
    QSignalSpy log(&render, &AudioRender::logMessage);
    bool linked = false;
    bool writingHadBegun = false;
    // This runs inside renderPlaylist, at the first progress signal. A refused target sends no
    // progress, so the check has passed by the time the link is made. The guard keeps later
    // signals from trying again and from overwriting the note on whether a staged file was there.
    connect(&render, &AudioRender::progress, this, [&] {
        if (linked)
            return;
        writingHadBegun = !stagedFiles(QFileInfo(out).absolutePath()).isEmpty();
        linked = QFile::link(database, out);
    });
    QVERIFY(!render.renderPlaylist({fileRow(source)}, out, 0, 192));

    QVERIFY(linked);
    // Shows that the link came before the writing, as the test intends. Had a staged file been
    // there already, the test would cover a different moment.
    QVERIFY(!writingHadBegun);
    QVERIFY2(texts(log).contains(
                 QStringLiteral("Render: could not replace %1: the file there changed while it was written").arg(out)),
             qPrintable(texts(log).join('\n')));
    QCOMPARE(readAll(database), databaseBefore);
    QCOMPARE(linkText(out), database);
    QVERIFY(filesContaining(QFileInfo(out).absolutePath(), ".part").isEmpty());
}

// The target's folder moved away after the check and a link to the
// configuration folder put in its place: the file goes to the folder that
// was checked, wherever it is now, and nothing reaches the configuration.
void AudioRenderOutputTest::aFolderSwappedForALinkKeepsTheFile()
{
    const QString root = TestEnvironment::makeFolder(QStringLiteral("folder-swapped"));
    const QString config = MusicLibrary::databaseFolder();
    QVERIFY(QDir(root).mkpath(QStringLiteral("shows")));
    const QString path = root + QStringLiteral("/shows/library.wav");
    const QStringList configBefore = QDir(config).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    RenderTarget target = RenderTarget::check(path);
    QCOMPARE(target.problem(), QString());
    // From here on the path text leads into the configuration folder, while the checked folder has
    // the name "moved". The stream gets both the entry from the check and the old path, and the
    // file must follow the entry.
    QVERIFY(QDir(root).rename(QStringLiteral("shows"), QStringLiteral("moved")));
    QVERIFY(QFile::link(config, root + QStringLiteral("/shows")));

    QString error;
    AudioFileStream stream(target.takeEntry(), path, 128);
    const SampleBuffer samples = sine(440, 0.25, 0.5, 44100, 2);
    QVERIFY2(stream.open(44100, 2, &error), qPrintable(error));
    QVERIFY2(stream.write(samples.constData(), samples.size() / 2, &error), qPrintable(error));
    QVERIFY2(stream.commit(&error), qPrintable(error));

    QCOMPARE(readWav(root + QStringLiteral("/moved/library.wav")).samples.size(), samples.size());
    QCOMPARE(QDir(config).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), configBefore);
}

// The MP3 the stream archive is recording is none of a render's targets,
// under its own name, a link or a hard link, nor is it replaced by any other
// file the program writes (here the plain writer, which a voice track's
// save goes through as well): the recording goes on into the file that has
// its name. Once the recording has ended it is an MP3 like any other.
void AudioRenderOutputTest::theFileTheArchiveRecordsIsNoTarget()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("archive-target"));
    const QString source = constantWav(TestEnvironment::makeFolder(QStringLiteral("archive-source")) + "/source.wav",
                                       0.25, 4410, 44100, 2);
    StreamArchive archive;
    ArchiveSettings config;
    config.folder = folder;
    config.namePattern = ArchiveSettings::literalPattern(QStringLiteral("show"));
    config.internalMix = true;
    config.splitMinutes = 0;
    archive.setConfig(config);
    archive.start();
    // The recording starts some time after start() has returned, so the test waits for it, up to
    // 10 seconds, before asking for the file's name.
    QTRY_VERIFY_WITH_TIMEOUT(archive.isRecording(), 10000);
    const QString recording = archive.currentFile();
    QCOMPARE(recording, folder + "/show.mp3");
    QVERIFY(QFile::link(recording, folder + "/alias.mp3"));
    // A hard link is a second name for the same file, with no link text to read. Only the file's
    // identity, its device and inode, can tell that "same.mp3" is the recording. QFile::link makes
    // symbolic links, hence the system call.
    QCOMPARE(::link(QFile::encodeName(recording).constData(), QFile::encodeName(folder + "/same.mp3").constData()), 0);
    struct stat recorded{};
    // The inode is noted to prove later that the recording was not replaced: a new file moved to
    // that name would have another inode, even though the name still exists.
    QCOMPARE(::stat(QFile::encodeName(recording).constData(), &recorded), 0);

    for (const QString& name : {QStringLiteral("show.mp3"), QStringLiteral("alias.mp3"), QStringLiteral("same.mp3")}) {
        AudioRender render;
        QSignalSpy log(&render, &AudioRender::logMessage);
        QVERIFY(!render.renderPlaylist({fileRow(source)}, folder + "/" + name, 0, 192));
        QCOMPARE(texts(log), QStringList{QStringLiteral("Render: refused %1/%2: %3").arg(folder, name, ownFileReason)});
        QString error;
        // The writer is called directly here, without the renderer's own check in front. It has to
        // refuse as well, with a shorter message that gives no reason.
        QVERIFY(!AudioRender::writeAudioFile(sine(440, 0.25, 0.5, 44100, 2), 44100, 2, folder + "/" + name, 192, &error));
        QCOMPARE(error, QStringLiteral("cannot write %1/%2").arg(folder, name));
    }
    QCOMPARE(filesContaining(folder, ".part"), QStringList());
    struct stat now{};
    QCOMPARE(::stat(QFile::encodeName(recording).constData(), &now), 0);
    QCOMPARE(now.st_ino, recorded.st_ino);

    archive.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!archive.isRecording(), 10000);
    AudioRender render;
    QSignalSpy log(&render, &AudioRender::logMessage);
    // The same path that was refused above must now work, so the refusal lasts only as long as the
    // recording does.
    QVERIFY2(render.renderPlaylist({fileRow(source)}, recording, 0, 192), qPrintable(texts(log).join('\n')));
    QVERIFY(holdsMp3(recording));
}

void AudioRenderOutputTest::theLibraryKeepsItsLocks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");  // empty: written

    QTest::newRow("a new file") << "show.wav" << "";
    QTest::newRow("a link to the library database") << "link.wav" << ownFileReason;
    QTest::newRow("a hard link to the library database") << "same.wav" << ownFileReason;
}

// The library database stays locked as SQLite locked it while renders are
// checked and written (LibraryLocks tells why that matters), a render onto
// a link to it included.
void AudioRenderOutputTest::theLibraryKeepsItsLocks()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);

    const QString folder = TestEnvironment::makeFolder(QStringLiteral("locks-") + QTest::currentDataTag());
    const QString source = constantWav(folder + "/source.wav", 0.25, 4410, 44100, 2);
    const QString database = MusicLibrary::databaseFolder() + QStringLiteral("/library.db");
    QVERIFY(QFile::link(database, folder + "/link.wav"));
    // Through this name the path shows no link at all, yet opening it opens the database file
    // itself.
    QCOMPARE(::link(QFile::encodeName(database).constData(), QFile::encodeName(folder + "/same.wav").constData()), 0);
    // On Unix, SQLite uses POSIX record locks, which a process loses on a file as soon as it
    // closes any descriptor of that file. A check that merely opened the database under another
    // name and closed it again would drop them. The locks are taken anew here and confirmed, or
    // the last check of this test would prove nothing.
    QVERIFY(LibraryLocks::takeAfresh());
    QVERIFY(LibraryLocks::heldForOthers());

    AudioRender render;
    QSignalSpy log(&render, &AudioRender::logMessage);
    const QString path = folder + "/" + name;
    QCOMPARE(render.renderPlaylist({fileRow(source)}, path, 0, 192), reason.isEmpty());
    if (!reason.isEmpty())
        QCOMPARE(texts(log), QStringList{QStringLiteral("Render: refused %1: %2").arg(path, reason)});

    QVERIFY2(LibraryLocks::heldForOthers(), "the library lost its locks");
}

namespace {

// The descriptors a program started now would inherit: those not closed on
// exec.
QSet<int> inheritableDescriptors()
{
    // Every number from 0 to 1023 is asked in turn. One that is not open gives -1 and is skipped,
    // and one above that range would not be seen.
    constexpr int highest = 1024;
    QSet<int> open;
    for (int descriptor = 0; descriptor < highest; ++descriptor) {
        const int flags = ::fcntl(descriptor, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            open.insert(descriptor);
    }
    return open;
}

}  // namespace

// The writer's own lookup refuses such a path too, whoever calls it.
void AudioRenderOutputTest::aPathWithANulReachesNoEntry()
{
    const QString out = TestEnvironment::makeFolder(QStringLiteral("nul-entry"));
    const QString path = out + QStringLiteral("/autostart.desktop") + QChar(u'\0') + QStringLiteral(".wav");
    const FolderEntry entry = FolderEntry::resolve(path);
    // The entry must come back invalid with its reason, not as the entry for the part in front of
    // the NUL. The staged file made from the same path must fail in the same way, at opening and
    // at commit, and leave the folder empty.
    QVERIFY(!entry.isValid());
    QCOMPARE(entry.error(), QStringLiteral("the path holds a NUL character"));
    StagedFile staged(path);
    QVERIFY(!staged.open());
    QVERIFY(!staged.commit(nullptr));
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// A program started on another thread while a render's target is checked
// (the "run" command, an encoder of the stream) inherits none of the
// descriptors the check holds for a moment, the folders it walks through
// included: a watcher looks for one for a second.
void AudioRenderOutputTest::aCheckLeavesNothingToInherit()
{
    // With the legacy library folder there, the check also walks up from
    // the target's folder.
    const QString legacy = MusicLibrary::databaseFolder() + QStringLiteral("/libraries");
    QVERIFY(QDir().mkpath(legacy));
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("inherit")) + QStringLiteral("/a/b/c");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(!constantWav(folder + "/show.wav", 0.5, 100, 44100, 2).isEmpty());
    // Descriptors that were inheritable before the test are subtracted below, so only ones that
    // turn up during the checks count.
    const QSet<int> before = inheritableDescriptors();

    std::atomic_bool done = false;
    std::atomic_int leaked = -1;
    // Searches again and again until told to stop, because a descriptor may be open for only a
    // moment. On finding one it sets the flag itself, which ends the loop on the main thread
    // early. The shared values are atomic since both threads use them.
    std::thread watcher([&] {
        while (!done) {
            for (int descriptor : inheritableDescriptors() - before)
                leaked = descriptor;
            if (leaked >= 0)
                done = true;
        }
    });
    QStringList problems;
    QElapsedTimer watching;
    watching.start();
    while (!done && watching.elapsed() < 1000) {
        // One name exists and one does not, so both ways through the check are run. Problems are
        // collected and compared after the join, because a failing check inside this loop would
        // leave the function with the thread still running.
        for (const QString& name : {QStringLiteral("show.wav"), QStringLiteral("new.wav")})
            problems << RenderTarget::problem(folder + "/" + name);
    }
    done = true;
    watcher.join();
    // Removed before the comparisons, so the folder does not stay behind for later tests even if
    // one of them fails.
    QVERIFY(QDir(legacy).removeRecursively());

    QCOMPARE(leaked.load(), -1);
    problems.removeAll(QString());
    QCOMPARE(problems, QStringList());
}

// A disk that fills up midway: the render says so, and the earlier file
// at the path stays as it was, with no part file beside it.
void AudioRenderOutputTest::aFullDiskFailsTheRender()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("full-disk"));
    // Two rows of 15 s make 5 MB of WAV, past the 2 MB the disk takes.
    const QString source = AudioFixtures::tone(folder + "/a.flac", 440, 15.0, 0.5, 44100, 2);
    QVERIFY(!source.isEmpty());
    const QString out = folder + "/show.wav";
    QVERIFY(!constantWav(out, 0.1, 4410, 44100, 2).isEmpty());
    const QByteArray earlier = readAll(out);

    AudioRender render;
    QSignalSpy log(&render, &AudioRender::logMessage);
    bool written = true;
    {
        // The limit holds only inside this block, so the files read and listed afterwards are
        // handled under the normal one. Two rows of 15 s need 30 * 44100 * 4 = 5292000 bytes and
        // the limit is 2097152, so writing fails at about 12 s, within the first row.
        const FileSizeLimit limit(2 * 1024 * 1024);
        written = render.renderPlaylist({fileRow(source), fileRow(source)}, out, 0, 192);
    }
    QVERIFY(!written);
    QCOMPARE(log.size(), 1);
    QVERIFY2(texts(log).first().startsWith(QStringLiteral("Render: writing ") + out + QStringLiteral(" failed")),
             qPrintable(texts(log).first()));
    QCOMPARE(readAll(out), earlier);
    QVERIFY(filesContaining(folder, ".part").isEmpty());
    // A failed render must also give up its claim to be the one that runs, or every later render
    // in the program would be turned away.
    QVERIFY(!AudioRender::isRendering());
}

void AudioRenderOutputTest::rendersRowsWithCrossfadesAndLevels()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("playlist"));
    const QString first = constantWav(folder + "/first.wav", 0.25, 44100, 44100, 2);
    const QString second = constantWav(folder + "/second.wav", -0.5, 44100, 44100, 2);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    TrackParams halfLevel;
    halfLevel.level = 0.5;
    // The level is stored for the file and not set on the row, so the render has to look it up. It
    // turns the second file's -0.5 into -0.25.
    TrackParams::save(second, halfLevel);

    const QList<Track> rows{fileRow(first, "Artist", "First"), commandRow("stop"),
                            streamRow("http://127.0.0.1:9/live"), fileRow(folder + "/missing.wav"),
                            fileRow(second, {}, "Second")};
    const QString out = folder + "/out.wav";
    AudioRender render;
    QSignalSpy log(&render, &AudioRender::logMessage);
    QSignalSpy progress(&render, &AudioRender::progress);
    QVERIFY(render.renderPlaylist(rows, out, 200, 192));

    // The file that is not there is reported and left out of the sound, yet it counts as one of
    // the 3 tracks. The log gives only its name, the progress text its whole path.
    QCOMPARE(texts(log), (QStringList{"Could not decode missing.wav", "Render: wrote out.wav (3 tracks)"}));
    // The steps go by file rows alone: the files stand at places 1, 4 and 5 of the list, yet their
    // steps are an even 0, 20 and 40.
    QCOMPARE(percents(progress), (QList<int>{0, 20, 40, 95, 100}));
    QCOMPARE(texts(progress, 1), (QStringList{"Decoding Artist - First", "Decoding " + folder + "/missing.wav",
                                               "Decoding Second", "Writing out.wav", "Done"}));

    // 200 ms at 44100 Hz: the second row starts 8820 frames before the end
    // of the first, at half level in its fade-in too.
    const WavFile wav = readWav(out);
    QCOMPARE(wav.sampleRate, quint32(44100));
    QCOMPARE(wav.channels, quint16(2));
    // 200 * 44100 / 1000 = 8820 frames of fade, so the join begins at frame 35280 and the output
    // has 88200 - 8820 = 79380 frames.
    constexpr int fade = 8820;
    constexpr int joinStart = 44100 - fade;
    QCOMPARE(wav.samples.size(), qsizetype((44100 + 44100 - fade) * 2));
    QCOMPARE(int(wav.samples.at(0)), pcmOf(0.25));
    // The right channel of the last frame before the join: the first file must be at full level up
    // to there.
    QCOMPARE(int(wav.samples.at(2 * (joinStart - 1) + 1)), pcmOf(0.25));
    // The first row falls with the cosine and the second rises with the sine over a quarter turn.
    // Halfway, at frame 4410 of the fade, both factors are 0.7071, and 0.25 and -0.25 cancel to 0.
    // One step of difference is allowed for rounding.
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

    // A mono first file below 44100 Hz does not pull the output down: it is converted itself, and
    // the second file fits as it is. In the other two rows the first file stays and the second is
    // converted, even where only the number of channels differs.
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
    // Half as many frames as the rate are half a second, so the two files make one second of
    // output whatever their rates are.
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
    // The last channel of the first frame, so that a channel left empty by the conversion would be
    // noticed. The constant levels also show that neither file became louder or quieter.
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
    // The first row has 4410 frames and the fade 88200, so the second row is moved to frame 0 and
    // covers the first. The output is as long as the second row alone.
    QCOMPARE(wav.samples.size(), qsizetype(44100 * 2));
    QCOMPARE(int(wav.samples.at(0)), pcmOf(0.25));
    // The second row ends at frame 44099 of a fade of 88200, about halfway, so its last sample is
    // near 0.5 * 0.7071 = 0.354 and never reaches the full 0.5.
    const double angle = 44099.0 / 88200 * M_PI / 2;
    QVERIFY(std::abs(wav.samples.constLast() - pcmOf(0.5 * std::sin(angle))) <= 1);
}

void AudioRenderOutputTest::nothingToRender()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("nothing"));
    AudioRender render;
    QSignalSpy log(&render, &AudioRender::logMessage);
    QSignalSpy progress(&render, &AudioRender::progress);
    // An empty list fails without a word, neither log nor progress. A list that has rows but none
    // with a file, as below, fails with a log line. In neither case may a file appear.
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
    // The suffix in capitals shows that its case does not matter, both for accepting the name and
    // for choosing the format.
    QVERIFY(render.renderPlaylist({fileRow(first), fileRow(second)}, folder + "/Out.MP3", 500, 192));

    const QMap<QString, QString> info = AudioFixtures::probe(folder + "/Out.MP3");
    QCOMPARE(info.value("codec_name"), QStringLiteral("mp3"));
    QCOMPARE(info.value("channels"), QStringLiteral("2"));
    // Two files of 2 s with half a second of overlap make 3.5 s. A little room is left because an
    // MP3 is made of whole frames and its encoder adds padding.
    const double seconds = info.value("duration").toDouble();
    QVERIFY2(std::abs(seconds - 3.5) < 0.1, qPrintable(info.value("duration")));
    QVERIFY(std::abs(info.value("bit_rate").toDouble() - 192000) < 10000);
}

void AudioRenderOutputTest::aRenderFailingMidwayKeepsTheOlderFile()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("failing"));
    // Two rows of 5 s: 3.5 MB of PCM for an encoder that dies after 300 kB.
    const QString source = AudioFixtures::tone(folder + "/a.flac", 440, 5.0, 0.5, 44100, 2);
    QVERIFY(!source.isEmpty());
    // An earlier render of the show.
    QVERIFY(!AudioFixtures::tone(folder + "/show.mp3", 440, 8.0, 0.5, 44100, 2).isEmpty());
    const QByteArray earlier = readAll(folder + "/show.mp3");
    QVERIFY(earlier.size() > 100000);
    AudioRender render;

    // Stands in for the encoder: it takes 300000 bytes, prints a message on standard error and
    // fails. That message has to come back at the end of the render's log line. The fixtures are
    // made before it is put to use.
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
    const QString source = AudioFixtures::tone(folder + "/a.flac", 440, 5.0, 0.5, 44100, 2);
    QVERIFY(!source.isEmpty());

    // A request served while the first render decodes asks for a second one.
    AudioRender second;
    QSignalSpy secondLog(&second, &AudioRender::logMessage);
    bool secondResult = true;
    bool sawRunning = false;
    // The timer fires only when events are handled, which the first render does while it decodes,
    // so the request arrives in the middle of that render. It is made on a different AudioRender
    // object: the rule of one render holds for the whole program and not per object.
    QTimer::singleShot(0, this, [&] {
        sawRunning = AudioRender::isRendering();
        secondResult = second.renderSegments({RenderSegment{source, 0, 1000}}, folder + "/teaser.wav", 0, 192);
    });

    AudioRender first;
    QVERIFY(first.renderPlaylist({fileRow(source)}, folder + "/out.wav", 0, 192));
    QVERIFY(sawRunning);
    // The flag started as true, so this also proves that the request was really made.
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

    // The four cases are a cut from the middle, a whole file, a start past the end of the 2 s
    // ramp, and a file that is not there. Only the first two add sound.
    const QList<RenderSegment> segments{{ramp, 500, 1000}, {level, 0, 0}, {ramp, 5000, 0}, {folder + "/gone.wav", 0, 0}};
    AudioRender render;
    QSignalSpy log(&render, &AudioRender::logMessage);
    QSignalSpy progress(&render, &AudioRender::progress);
    QVERIFY(render.renderSegments(segments, folder + "/teaser.wav", 0, 192));

    // The count takes in every element given, also the two that added nothing. Only the file that
    // could not be decoded gets a log line; the cut past the end passes silently.
    QCOMPARE(texts(log), (QStringList{"Could not decode gone.wav", "Teaser: wrote teaser.wav (4 elements)"}));
    // Each of the four elements counts for 25 percent, whether it adds sound or not. Unlike a
    // playlist render, this one reports no separate writing step.
    QCOMPARE(percents(progress), (QList<int>{0, 25, 50, 75, 100}));
    QCOMPARE(texts(progress, 1), (QStringList{"Decoding ramp.wav", "Decoding level.wav", "Decoding ramp.wav",
                                               "Decoding gone.wav", "Done"}));

    // One second of the ramp from its frame 22050, then the whole level file
    // right after it; the cut beyond the end adds nothing.
    const WavFile wav = readWav(folder + "/teaser.wav");
    QCOMPARE(wav.samples.size(), qsizetype((44100 + 88200) * 2));
    // Repeats the rounding of rampWav, so the expected value starts from the 16-bit sample in the
    // source file and not from the exact ramp.
    const auto rampAt = [](int frame) { return pcmOf(std::lround(0.9 * frame / 88200 * 32768.0) / 32768.0); };
    QCOMPARE(int(wav.samples.at(0)), rampAt(22050));
    QCOMPARE(int(wav.samples.at(2 * 44099)), rampAt(22050 + 44099));
    // The first frame after the 44100 frames of the cut already belongs to the next file, so there
    // is neither a gap nor an overlap at the join.
    QCOMPARE(int(wav.samples.at(2 * 44100)), pcmOf(-0.5));
    QCOMPARE(int(wav.samples.constLast()), pcmOf(-0.5));
}

void AudioRenderOutputTest::segmentLengths_data()
{
    QTest::addColumn<qint64>("startMs");
    QTest::addColumn<qint64>("lengthMs");
    QTest::addColumn<int>("frames");

    // The source has 88200 frames, 2 s at 44100 Hz. A start of 1500 ms is frame 66150 and leaves
    // 22050. The negative start is taken as 0 before the length is added, so 100 ms still give
    // 4410 frames and not fewer.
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
    // The crossfade of 300 ms must have no effect here: with a single segment there is nothing to
    // fade from, and the frame counts would show any shortening.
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

    // The file lasts 100 ms and the cut begins at 5 s, so it adds nothing, and the other file is
    // not there. With no sound at all the render fails with a closing log line and makes no file.
    QVERIFY(!render.renderSegments({RenderSegment{level, 5000, 0}, RenderSegment{folder + "/gone.wav", 0, 0}},
                                   folder + "/none.wav", 0, 192));
    QCOMPARE(texts(log), (QStringList{"Could not decode gone.wav", "Teaser: nothing to assemble"}));
    QVERIFY(!QFileInfo::exists(folder + "/none.wav"));
}

// The class with Q_OBJECT is defined in a .cpp, so the code moc generates for it has to be
// included after the class, or linking fails.
OV_TEST_MAIN(AudioRenderOutputTest)
#include "tst_audiorenderoutput.moc"
