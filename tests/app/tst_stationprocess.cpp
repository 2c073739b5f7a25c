// The whole station, end to end: the real program under Xvfb, on the null
// output, with its own settings, a local Icecast server and an event list,
// driven only from outside through its remote API with curl, as a station's
// other programs drive it. What it airs is then checked where the station's
// listeners and paperwork see it: the now-playing file, Icecast's status
// page, the archive recording, the play history and the air itself.

#include "AudioFixtures.h"
#include "BroadcastSettings.h"
#include "CredentialStore.h"
#include "EventScheduler.h"
#include "HeardAudio.h"
#include "IcecastServer.h"
#include "MusicLibrary.h"
#include "PollUntil.h"
#include "PlayHistory.h"
#include "RemoteApi.h"
#include "ScheduledEvent.h"
#include "SoundServer.h"
#include "TestMain.h"
#include "XDisplay.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>
#include <functional>

namespace {

const QString apiPassword = QStringLiteral("studio pass");
const QString mount = QStringLiteral("/ondiravox");

struct ApiReply
{
    int status = 0;  // 0: curl got no answer
    QString body;
};

// One GET on the program's remote API, made by curl; the test's event loop
// runs meanwhile, so the monitor recording and the samplers keep up.
ApiReply apiGet(quint16 port, const QString& key, const QString& value)
{
    const QString url = QStringLiteral("http://127.0.0.1:%1/?pass=%2&%3=%4")
                            .arg(port)
                            .arg(QString::fromLatin1(QUrl::toPercentEncoding(apiPassword)), key,
                                 QString::fromLatin1(QUrl::toPercentEncoding(value)));
    QProcess curl;
    QSignalSpy finished(&curl, &QProcess::finished);
    curl.start(QStringLiteral("/usr/bin/curl"), {QStringLiteral("--silent"), QStringLiteral("--globoff"),
                                                  QStringLiteral("--max-time"), QStringLiteral("20"),
                                                  QStringLiteral("--write-out"), QStringLiteral("\n%{http_code}"), url});
    if (!curl.waitForStarted(5000) || (curl.state() != QProcess::NotRunning && !finished.wait(30000)))
        return {};
    const QString output = QString::fromUtf8(curl.readAllStandardOutput());
    const qsizetype lastLine = output.lastIndexOf(QLatin1Char('\n'));
    return {output.mid(lastLine + 1).toInt(), output.left(std::max<qsizetype>(lastLine, 0))};
}

// The playback snapshot's elements by their path ("State",
// "CurrentTrack/Title"); empty when the answer is no such document.
QMap<QString, QString> playbackInfo(quint16 port)
{
    const ApiReply reply = apiGet(port, QStringLiteral("action"), QStringLiteral("playbackinfo"));
    QMap<QString, QString> values;
    if (reply.status != 200)
        return values;
    QXmlStreamReader xml(reply.body);
    QStringList path;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            path << xml.name().toString();
        } else if (xml.isEndElement()) {
            path.removeLast();
        } else if (xml.isCharacters() && !xml.isWhitespace() && path.size() > 1) {
            values.insert(path.mid(1).join(QLatin1Char('/')), xml.text().toString());
        }
    }
    if (xml.hasError())
        values.clear();
    return values;
}

// Every distinct value a source shows, in the order it showed them, read
// every 100 ms while the test's event loop runs.
class Sampler
{
public:
    explicit Sampler(std::function<QString()> read) : m_read(std::move(read))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { sample(); });
        m_timer.start(100);
    }
    QStringList seen() const { return m_seen; }

private:
    void sample()
    {
        // Reading Icecast runs an event loop of its own, in which this
        // timer fires again.
        if (m_reading)
            return;
        m_reading = true;
        const QString value = m_read().trimmed();
        m_reading = false;
        if (!value.isEmpty() && (m_seen.isEmpty() || m_seen.last() != value))
            m_seen << value;
    }

    std::function<QString()> m_read;
    QTimer m_timer;
    QStringList m_seen;
    bool m_reading = false;
};

// Per 10 ms window of a monitor recording, its peak (0..1).
QList<double> windowPeaks(const QByteArray& stereo)
{
    const auto* samples = reinterpret_cast<const qint16*>(stereo.constData());
    const qsizetype frames = stereo.size() / 4;
    QList<double> peaks;
    for (qsizetype start = 0; start + 441 <= frames; start += 441) {
        int peak = 0;
        for (qsizetype i = start * 2; i < (start + 441) * 2; ++i)
            peak = std::max(peak, std::abs(int(samples[i])));
        peaks << peak / 32768.0;
    }
    return peaks;
}

// A window louder than this is sound; anything below is silence.
constexpr double loudPeak = 0.02;

// The scheduler's event list: for this minute and the next three, an event
// that holds the scheduler off for ten minutes, then the jingle. So the
// jingle never fires before the test switches the scheduler on; once it is
// on, the jingle of that minute fires, or (in a minute whose hold has not
// fired yet) the hold fires first and the next switch-on lets the jingle go.
void writeEventList(const QString& jingle)
{
    QJsonArray events;
    const QDateTime now = QDateTime::currentDateTime();
    for (int minute = 0; minute < 4; ++minute) {
        const QDateTime due = now.addSecs(60 * minute);
        ScheduledEvent hold;
        hold.name = QStringLiteral("Hold");
        hold.action = QStringLiteral("scheduler off 600");
        hold.date = due.date();
        hold.time = QTime(due.time().hour(), due.time().minute());
        ScheduledEvent insert = hold;
        insert.name = QStringLiteral("Station jingle");
        insert.action = jingle;
        insert.insertMode = ScheduledEvent::AfterCurrent;
        events << hold.toJson() << insert.toJson();
    }
    QSaveFile file(EventScheduler::eventsFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(events).toJson());
    QVERIFY(file.commit());
}

// The elements of `expected` that `seen` holds in the same order (others
// may come between them).
QStringList inOrder(const QStringList& seen, const QStringList& expected)
{
    QStringList found;
    qsizetype from = 0;
    for (const QString& value : expected) {
        const qsizetype at = seen.indexOf(value, from);
        if (at < 0)
            break;
        found << value;
        from = at + 1;
    }
    return found;
}

}  // namespace

class StationProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void aDayOnAirDrivenThroughTheRemoteApi();
};

void StationProcessTest::initTestCase()
{
    if (qEnvironmentVariable("OV_TEST_DISPLAY").isEmpty())
        QFAIL("OV_TEST_DISPLAY is not set: run the tests through scripts/test.sh, which starts Xvfb");
    QVERIFY2(SoundServer::isAvailable(), "the test sound server is not running");
    QVERIFY2(QFile::exists(QStringLiteral("/usr/bin/curl")), "curl is not installed");
}

// The secrets go back out of the shared credential store.
void StationProcessTest::cleanupTestCase()
{
    CredentialStore::write(RemoteApi::passwordKey, QString());
    CredentialStore::write(QString::fromLatin1(BroadcastSettings::passwordKey), QString());
}

void StationProcessTest::aDayOnAirDrivenThroughTheRemoteApi()
{
    const QDateTime testStart = QDateTime::currentDateTime().addSecs(-1);
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("station"));
    const QString archiveFolder = folder + QStringLiteral("/archive");
    QVERIFY(QDir().mkpath(archiveFolder));
    const auto make = [&](const QString& artist, const QString& title, double hz, double seconds) {
        AudioFixtures::Tags tags;
        tags.artist = artist;
        tags.title = title;
        return AudioFixtures::tone(folder + QLatin1Char('/') + artist + QStringLiteral(" - ") + title
                                       + QStringLiteral(".mp3"),
                                   hz, seconds, 0.5, 44100, 2, tags);
    };
    const QString first = make(QStringLiteral("Alpha"), QStringLiteral("First"), 440, 4);
    const QString third = make(QStringLiteral("Gamma"), QStringLiteral("Third"), 660, 8);
    // Still on air however many tries the scheduler's jingle takes on a busy
    // machine.
    const QString fourth = make(QStringLiteral("Delta"), QStringLiteral("Fourth"), 550, 30);
    const QString jingle = make(QStringLiteral("Station"), QStringLiteral("Jingle"), 880, 2);
    QVERIFY(!first.isEmpty() && !third.isEmpty() && !fourth.isEmpty() && !jingle.isEmpty());
    const QString missing = folder + QStringLiteral("/gone/Beta - Second.mp3");
    const QString playlist = folder + QStringLiteral("/evening.m3u");
    {
        QFile list(playlist);
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write(QStringList({"#EXTM3U", first, missing, third, fourth, ""}).join(QLatin1Char('\n')).toUtf8());
    }

    IcecastServer icecast;
    QVERIFY2(icecast.start(), qPrintable(icecast.errorLog()));
    const quint16 apiPort = freeLoopbackPort();
    const QString nowPlayingPath = folder + QStringLiteral("/rds/nowplaying.txt");
    {
        QSettings settings;
        settings.clear();
        settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
        settings.setValue(QStringLiteral("audio/defaultVolume"), 100);
        settings.setValue(QStringLiteral("playback/crossfadeEnabled"), false);
        settings.setValue(QStringLiteral("playback/fadeOutMs"), 300);
        settings.setValue(QStringLiteral("updates/checkOnStartup"), false);
        settings.setValue(QStringLiteral("weather/geocodingServer"), QStringLiteral("https://127.0.0.1:9"));
        settings.setValue(QStringLiteral("weather/forecastServer"), QStringLiteral("https://127.0.0.1:9"));
        settings.setValue(QStringLiteral("api/enabled"), true);
        settings.setValue(QStringLiteral("api/port"), apiPort);
        settings.setValue(QStringLiteral("nowplaying/enabled"), true);
        settings.setValue(QStringLiteral("nowplaying/path"), nowPlayingPath);
        settings.setValue(QStringLiteral("archive/folder"), archiveFolder);
        settings.setValue(QStringLiteral("archive/internalMix"), true);
        settings.setValue(QStringLiteral("broadcast/host"), QStringLiteral("127.0.0.1"));
        settings.setValue(QStringLiteral("broadcast/port"), icecast.port());
        settings.setValue(QStringLiteral("broadcast/mount"), mount);
        settings.setValue(QStringLiteral("broadcast/internalMix"), true);
    }
    // The two secrets where the program keeps them: the credential store.
    QVERIFY(CredentialStore::write(RemoteApi::passwordKey, apiPassword));
    QVERIFY(CredentialStore::write(QString::fromLatin1(BroadcastSettings::passwordKey), icecast.sourcePassword));
    writeEventList(jingle);
    if (QTest::currentTestFailed())
        return;

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("OV_TEST_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("QT_MEDIA_BACKEND"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(OV_PLAYOUT_EXECUTABLE), QStringList());
    QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
    const auto stopProgram = qScopeGuard([&program] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    });

    // The API answers once the window is up; the first thing the test asks
    // is that the scheduler waits. The wait is a hang guard: the window is up
    // within five seconds on two cores busy with other work.
    QVERIFY2(pollUntil([&] { return apiGet(apiPort, "cmd", "scheduler off").status == 200; }, 60000),
             "the remote API did not answer");
    const auto command = [&](const QString& line) {
        const ApiReply reply = apiGet(apiPort, QStringLiteral("cmd"), line);
        return QString::number(reply.status) + QLatin1Char(' ') + reply.body;
    };
    QMap<QString, QString> info;
    const auto infoShows = [&](const QMap<QString, QString>& wanted) {
        info = playbackInfo(apiPort);
        for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
            if (info.value(it.key()) != it.value())
                return false;
        }
        return true;
    };
    const auto infoText = [&] {
        QStringList lines;
        for (auto it = info.cbegin(); it != info.cend(); ++it)
            lines << it.key() + QLatin1Char('=') + it.value();
        return lines.join(QStringLiteral(", "));
    };

    Sampler nowPlaying([&] {
        QFile file(nowPlayingPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    });
    Sampler castTitles([&] { return icecast.mountStatus(mount).value(QStringLiteral("title")).toString(); });

    QCOMPARE(command(QStringLiteral("load ") + playlist), QStringLiteral("200 OK"));
    QCOMPARE(command(QStringLiteral("volume 80")), QStringLiteral("200 OK"));
    QVERIFY2(infoShows({{"State", "stopped"}, {"PlaylistCount", "4"}, {"CurrentIndex", "-1"}, {"Volume", "80"}}),
             qPrintable(infoText()));

    QCOMPARE(command(QStringLiteral("connect")), QStringLiteral("200 OK"));
    QVERIFY2(pollUntil([&] { return !icecast.mountStatus(mount).isEmpty(); }, 20000), qPrintable(icecast.errorLog()));
    QCOMPARE(command(QStringLiteral("streamarchive")), QStringLiteral("200 OK"));
    QString archiveFile;
    QVERIFY2(pollUntil(
                 [&] {
                     const QStringList files = QDir(archiveFolder).entryList({"*.mp3"}, QDir::Files);
                     archiveFile = files.isEmpty() ? QString() : archiveFolder + QLatin1Char('/') + files.first();
                     return !archiveFile.isEmpty();
                 },
                 20000),
             "the archive wrote no file");

    // The first file plays, the missing one is passed over for the third.
    SoundServer::MonitorRecorder recorder;
    QVERIFY(recorder.start());
    QCOMPARE(command(QStringLiteral("play 1")), QStringLiteral("200 OK"));
    QVERIFY2(pollUntil([&] { return infoShows({{"State", "playing"}, {"CurrentIndex", "0"}}); }, 15000),
             qPrintable(infoText()));
    // A hang guard: the third row is on within four seconds on two busy cores.
    QVERIFY2(pollUntil([&] { return infoShows({{"CurrentIndex", "2"}, {"CurrentTrack/Title", "Third"}}); }, 45000),
             qPrintable(infoText()));
    QVERIFY2(pollUntil([&] { return infoShows({}) && info.value("CurrentTrack/Position").toLongLong() >= 1500; }, 15000),
             qPrintable(infoText()));
    const QByteArray heard = recorder.stop();

    // Skipped to the fourth; then the scheduler may run its jingle, which
    // goes in after the row on air (within five seconds on two busy cores:
    // the wait is a hang guard ten times that).
    QCOMPARE(command(QStringLiteral("next")), QStringLiteral("200 OK"));
    QVERIFY2(pollUntil([&] { return infoShows({{"CurrentIndex", "3"}, {"CurrentTrack/Title", "Fourth"}}); }, 15000),
             qPrintable(infoText()));
    QVERIFY2(pollUntil(
                 [&] {
                     if (infoShows({{"PlaylistCount", "5"}}))
                         return true;
                     return command(QStringLiteral("scheduler on")) == QLatin1String("200 OK")
                            && pollUntil([&] { return infoShows({{"PlaylistCount", "5"}}); }, 2500);
                 },
                 60000),
             qPrintable(infoText()));
    QCOMPARE(command(QStringLiteral("scheduler off")), QStringLiteral("200 OK"));
    QVERIFY2(infoShows({{"Version", "1.0"},
                        {"State", "playing"},
                        {"Volume", "80"},
                        {"PlaylistCount", "5"},
                        {"CurrentIndex", "3"},
                        {"CurrentTrack/Title", "Fourth"},
                        {"CurrentTrack/Artist", "Delta"},
                        {"CurrentTrack/File", fourth},
                        {"NextTrack/Title", "Jingle"},
                        {"NextTrack/Artist", "Station"}}),
             qPrintable(infoText()));
    QVERIFY(QDateTime::fromString(info.value("Time"), Qt::ISODate).isValid());

    // The fourth plays out into the jingle, and the list ends: hang guards, ten
    // times the 25 s and two seconds these take on two busy cores.
    QVERIFY2(pollUntil([&] { return infoShows({{"CurrentIndex", "4"}, {"State", "playing"}}); }, 300000),
             qPrintable(infoText()));
    QVERIFY2(pollUntil([&] { return infoShows({{"State", "stopped"}}); }, 30000), qPrintable(infoText()));
    QCOMPARE(command(QStringLiteral("streamarchive off")), QStringLiteral("200 OK"));
    QCOMPARE(command(QStringLiteral("disconnect")), QStringLiteral("200 OK"));
    QVERIFY2(pollUntil([&] { return icecast.mountStatus(mount).isEmpty(); }, 15000), "the source stayed connected");

    XDisplay display(qEnvironmentVariable("OV_TEST_DISPLAY"));
    const unsigned long window = display.findViewableWindow(QStringLiteral("Ondiravox (1.0.0)"));
    QVERIFY2(window && display.requestClose(window), "the main window is not there to close");
    QVERIFY2(program.waitForFinished(20000), "the program did not exit after its window was closed");
    QCOMPARE(program.exitCode(), 0);

    // What went on air, in order, wherever it was told: the missing file
    // never, the jingle after the fourth.
    const QStringList aired{"Alpha - First", "Gamma - Third", "Delta - Fourth", "Station - Jingle"};
    QCOMPARE(inOrder(nowPlaying.seen(), aired), aired);
    QVERIFY2(!nowPlaying.seen().join('|').contains("Second"), qPrintable(nowPlaying.seen().join('|')));
    QCOMPARE(inOrder(castTitles.seen(), aired), aired);
    QVERIFY2(!castTitles.seen().join('|').contains("Second"), qPrintable(castTitles.seen().join('|')));

    QVERIFY(MusicLibrary::initialize());
    QStringList history;
    for (const PlayHistoryEntry& entry : PlayHistory::entriesBetween(testStart, QDateTime::currentDateTime()))
        history << entry.artist + QStringLiteral(" - ") + entry.title;
    QVERIFY2(history == aired, qPrintable(history.join(QLatin1Char('|'))));

    // The archive holds the air: audio, for about as long as it recorded.
    const QMap<QString, QString> probe = AudioFixtures::probe(archiveFile);
    QCOMPARE(probe.value("codec_name"), QStringLiteral("mp3"));
    QVERIFY2(probe.value("duration").toDouble() >= 15.0, qPrintable(probe.value("duration")));
    QVERIFY2(AudioFixtures::peakLevel(archiveFile) >= 0.2, qPrintable(QString::number(AudioFixtures::peakLevel(archiveFile))));

    // On the air itself, from the first sound to the end of the recording
    // (made while the third file played): the first file, then the third
    // straight after it, with no more silence between them than between two
    // files that play.
    const QList<double> peaks = windowPeaks(heard);
    const qsizetype firstStarts =
        std::find_if(peaks.cbegin(), peaks.cend(), [](double peak) { return peak >= loudPeak; }) - peaks.cbegin();
    QVERIFY2(firstStarts < peaks.size(), "nothing was heard");
    qsizetype longestQuiet = 0;
    qsizetype loudWindows = 0;
    for (qsizetype i = firstStarts, quiet = 0; i < peaks.size(); ++i) {
        const bool loud = peaks.at(i) >= loudPeak;
        quiet = loud ? 0 : quiet + 1;
        loudWindows += loud ? 1 : 0;
        longestQuiet = std::max(longestQuiet, quiet);
    }
    qInfo("longest silence on air: %lld ms", qlonglong(longestQuiet * 10));
    QVERIFY2(longestQuiet * 10 <= 500, qPrintable(QString::number(longestQuiet * 10)));
    QVERIFY2(loudWindows * 10 >= 5000, qPrintable(QString::number(loudWindows * 10)));  // 4 s, then 1.5 s
    const double firstPitch = HeardAudio::firstToneHz(heard.mid(firstStarts * 441 * 4));
    const qsizetype lastHalfSecond = (heard.size() / 4 - 22050) * 4;
    const double lastPitch = HeardAudio::firstToneHz(heard.mid(lastHalfSecond), loudPeak, 0, 300);
    QVERIFY2(firstPitch > 400 && firstPitch < 480, qPrintable(QString::number(firstPitch)));
    QVERIFY2(lastPitch > 610 && lastPitch < 710, qPrintable(QString::number(lastPitch)));
}

OV_TEST_MAIN(StationProcessTest)
#include "tst_stationprocess.moc"
