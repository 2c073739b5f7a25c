#include "LibraryTestDatabase.h"
#include "MusicLibrary.h"
#include "PlayHistory.h"
#include "TestMain.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>

using namespace LibraryTestDatabase;

namespace {

const QString songPath = QStringLiteral("/music/Song.mp3");
const QString streamUrl = QStringLiteral("http://radio.example/live");

QStringList historyRows()
{
    PlayHistory::ensureTable();
    return column(QStringLiteral("SELECT artist || '|' || title || '|' || filepath || '|' || duration_ms "
                                 "FROM play_history ORDER BY id"));
}

QStringList playCounts()
{
    return column(QStringLiteral("SELECT library || ':' || play_count FROM tracks ORDER BY id"));
}

QDateTime at(const QString& text)
{
    return QDateTime::fromString(text, Qt::ISODate);
}

}  // namespace

class PlayHistoryTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void tableIsMadeOnFirstUse();
    void logPlay_data();
    void logPlay();
    void entriesBetween_data();
    void entriesBetween();
    void summaryOrder();
    void longRangesGiveTheSameCounts();
    void unusableDatabaseWritesNothing();
};

void PlayHistoryTest::init()
{
    startFresh(QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-') + QTest::currentDataTag());
    QVERIFY(MusicLibrary::initialize());
}

void PlayHistoryTest::tableIsMadeOnFirstUse()
{
    const QString exists =
        QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('play_history','idx_hist_time')");
    QCOMPARE(scalar(exists).toInt(), 0);
    QVERIFY(!PlayHistory::tableReady);
    QVERIFY(PlayHistory::entriesBetween(at("2000-01-01T00:00:00"), QDateTime::currentDateTime()).isEmpty());
    QVERIFY(PlayHistory::tableReady);
    QCOMPARE(scalar(exists).toInt(), 2);
    QCOMPARE(PlayHistory::database().connectionName(), MusicLibrary::connectionName);
}

void PlayHistoryTest::logPlay_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("history");
    QTest::addColumn<QStringList>("counts");

    QTest::newRow("file") << "file" << QStringList{"Artist|Title|/music/Song.mp3|183000"}
                          << QStringList{"A:1", "A:1", "B:1", "A:0"};
    QTest::newRow("file without title") << "untitled" << QStringList{"Artist|/music/Song.mp3|/music/Song.mp3|0"}
                                        << QStringList{"A:1", "A:1", "B:1", "A:0"};
    QTest::newRow("file outside the library") << "elsewhere" << QStringList{"|other|/elsewhere/other.mp3|0"}
                                              << QStringList{"A:0", "A:0", "B:0", "A:0"};
    QTest::newRow("stream") << "stream" << QStringList{"Online stream|Radio Live|http://radio.example/live|0"}
                            << QStringList{"A:0", "A:0", "B:0", "A:0"};
    // Titled with its address by an older version, or named after it: the
    // password stays out of the history, in every column.
    QTest::newRow("stream with a password") << "secret stream"
                                            << QStringList{"http://dj:****@radio.example/pw|http://dj:****@radio."
                                                           "example/pw|http://dj:****@radio.example/pw|0"}
                                            << QStringList{"A:0", "A:0", "B:0", "A:0"};
    QTest::newRow("untitled stream with a password")
        << "untitled secret stream" << QStringList{"|http://dj:****@radio.example/pw|http://dj:****@radio.example/pw|0"}
        << QStringList{"A:0", "A:0", "B:0", "A:0"};
    QTest::newRow("stop row") << "stop" << QStringList{} << QStringList{"A:0", "A:0", "B:0", "A:0"};
}

void PlayHistoryTest::logPlay()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, history);
    QFETCH(QStringList, counts);

    MusicLibrary a;
    a.open(QStringLiteral("A"));
    a.addTrack(Track::fromPath(songPath));
    a.addTrack(Track::fromPath(songPath));
    MusicLibrary b;
    b.open(QStringLiteral("B"));
    b.addTrack(Track::fromPath(songPath));
    a.addStream(QStringLiteral("Radio Live"), streamUrl);

    Track track;
    if (kind == QLatin1String("file") || kind == QLatin1String("untitled")) {
        track.filePath = songPath;
        track.artist = QStringLiteral("Artist");
        track.title = kind == QLatin1String("file") ? QStringLiteral("Title") : QString();
        track.durationMs = kind == QLatin1String("file") ? 183000 : 0;
    } else if (kind == QLatin1String("elsewhere")) {
        track = Track::fromPath(QStringLiteral("/elsewhere/other.mp3"));
    } else if (kind == QLatin1String("stream")) {
        track = a.search(QStringLiteral("radio")).value(0);
        QVERIFY(track.isStream);
    } else if (kind.endsWith(QLatin1String("secret stream"))) {
        track.isStream = true;
        track.filePath = QStringLiteral("http://dj:s3cret@radio.example/pw");
        if (!kind.startsWith(QLatin1String("untitled"))) {
            track.title = track.filePath;
            track.artist = track.filePath;
        }
    } else {
        track.isCommand = true;
        track.command = QStringLiteral("stop");
        track.filePath = songPath;  // whatever it holds, a command row is no play
    }

    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    PlayHistory::logPlay(track);
    const QDateTime after = QDateTime::currentDateTime();

    QCOMPARE(historyRows(), history);
    QCOMPARE(playCounts(), counts);
    if (history.isEmpty())
        return;

    const QString playedAt = scalar(QStringLiteral("SELECT played_at FROM play_history")).toString();
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")).match(playedAt).hasMatch(),
             qPrintable(playedAt));
    QVERIFY(at(playedAt) >= before && at(playedAt) <= after);
    if (counts.first() == QLatin1String("A:1"))
        QCOMPARE(scalar(QStringLiteral("SELECT last_played FROM tracks WHERE library='B'")).toString(), playedAt);

    const QList<PlayHistoryEntry> entries = PlayHistory::entriesBetween(before, after);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().playedAt, at(playedAt));
    QCOMPARE(entries.first().filePath, track.filePath.replace(QStringLiteral("s3cret"), QStringLiteral("****")));
    QCOMPARE(entries.first().durationMs, track.durationMs);
}

void PlayHistoryTest::entriesBetween_data()
{
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<QStringList>("titles");

    QTest::newRow("both ends included") << at("2026-05-01T10:00:00") << at("2026-05-01T11:00:00")
                                        << QStringList{"ten", "eleven"};
    QTest::newRow("one second later") << at("2026-05-01T10:00:01") << at("2026-05-01T11:00:00")
                                      << QStringList{"eleven"};
    QTest::newRow("the whole day") << at("2026-05-01T00:00:00") << at("2026-05-01T23:59:59")
                                   << QStringList{"nine", "ten", "eleven", "noon"};
    QTest::newRow("reversed bounds") << at("2026-05-01T11:00:00") << at("2026-05-01T10:00:00") << QStringList{};
    // UTC bounds end in Z and compare as text with the local times stored:
    // "...T11:00:00Z" sorts after "...T11:00:00".
    QTest::newRow("UTC bounds compare as text")
        << QDateTime(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC) << QDateTime(QDate(2026, 5, 1), QTime(11, 0), Qt::UTC)
        << QStringList{"eleven"};
}

void PlayHistoryTest::entriesBetween()
{
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(QStringList, titles);

    PlayHistory::ensureTable();
    addPlay(QStringLiteral("2026-05-01T12:00:00"), QStringLiteral("D"), QStringLiteral("noon"), 4);
    addPlay(QStringLiteral("2026-05-01T11:00:00"), QStringLiteral("C"), QStringLiteral("eleven"), 3);
    addPlay(QStringLiteral("2026-05-01T10:00:00"), QStringLiteral("B"), QStringLiteral("ten"), 2);
    addPlay(QStringLiteral("2026-05-01T09:59:59"), QStringLiteral("A"), QStringLiteral("nine"), QVariant());
    addPlay(QStringLiteral("2026-05-02T00:00:00"), QStringLiteral("E"), QStringLiteral("tomorrow"), 5);

    QStringList found;
    for (const PlayHistoryEntry& entry : PlayHistory::entriesBetween(from, to))
        found << entry.title;
    QCOMPARE(found, titles);
}

void PlayHistoryTest::summaryOrder()
{
    PlayHistory::ensureTable();
    const QString day = QStringLiteral("2026-06-01T%1");
    addPlay(day.arg("08:00:00"), QStringLiteral("abba"), QStringLiteral("Waterloo"), 1000);
    addPlay(day.arg("09:00:00"), QStringLiteral("abba"), QStringLiteral("Waterloo"), 2000);
    addPlay(day.arg("10:00:00"), QStringLiteral("Zed"), QStringLiteral("Zing"), QVariant());
    addPlay(day.arg("11:00:00"), QStringLiteral("Zed"), QStringLiteral("Zing"), QVariant());
    addPlay(day.arg("12:00:00"), QStringLiteral("Mid"), QStringLiteral("Thrice"), 10);
    addPlay(day.arg("13:00:00"), QStringLiteral("Mid"), QStringLiteral("Thrice"), 20);
    addPlay(day.arg("14:00:00"), QStringLiteral("Mid"), QStringLiteral("Thrice"), 30);
    addPlay(day.arg("15:00:00"), QStringLiteral("Mid"), QStringLiteral("Other"), 7);
    addPlay(QStringLiteral("2026-06-02T08:00:00"), QStringLiteral("Mid"), QStringLiteral("Other"), 7);

    QStringList rows;
    for (const PlaySummaryRow& row : PlayHistory::summaryBetween(at(day.arg("00:00:00")), at(day.arg("23:59:59"))))
        rows << QStringLiteral("%1|%2|%3|%4").arg(row.artist, row.title).arg(row.plays).arg(row.totalMs);
    // Most played first; equal counts by artist, capitals before small letters.
    QCOMPARE(rows, QStringList({"Mid|Thrice|3|60", "Zed|Zing|2|0", "abba|Waterloo|2|3000", "Mid|Other|1|7"}));
    QVERIFY(PlayHistory::summaryBetween(at(day.arg("16:00:00")), at(day.arg("23:00:00"))).isEmpty());
}

// A range past the size from which the counts are grouped along the track
// index gives the same rows, in the same order, as the sorting statement.
void PlayHistoryTest::longRangesGiveTheSameCounts()
{
    PlayHistory::ensureTable();
    QSqlDatabase db = MusicLibrary::database();
    QVERIFY(db.transaction());
    const int plays = PlayHistory::trackIndexGroupingFrom + 500;
    const QDateTime start(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < plays; ++i) {
        const int track = (i * 37) % 911;
        const QString artist = track % 3 == 0 ? QStringLiteral("artist %1").arg(track % 50)
                                              : QStringLiteral("Artist %1").arg(track % 50);
        addPlay(start.addSecs(i * 60).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")), artist,
                QStringLiteral("Title %1").arg(track), track % 5 == 0 ? QVariant() : QVariant(1000 + track));
    }
    QVERIFY(db.commit());
    const QDateTime from = at("2025-01-01T00:10:00");
    const QDateTime to = at("2025-12-31T00:00:00");
    QVERIFY(PlayHistory::countBetween(from, to) >= PlayHistory::trackIndexGroupingFrom);

    const QList<PlaySummaryRow> summary = PlayHistory::summaryBetween(from, to);
    QStringList rows;
    for (qsizetype i = 0; i < summary.size(); ++i) {
        const PlaySummaryRow& row = summary.at(i);
        rows << QStringLiteral("%1|%2|%3|%4").arg(row.artist, row.title).arg(row.plays).arg(row.totalMs);
        if (i > 0) {
            const PlaySummaryRow& before = summary.at(i - 1);
            QVERIFY(before.plays > row.plays || (before.plays == row.plays && before.artist <= row.artist));
        }
    }
    const QStringList sorted = column(QStringLiteral(
        "SELECT artist || '|' || title || '|' || COUNT(*) || '|' || COALESCE(SUM(duration_ms),0) "
        "FROM play_history NOT INDEXED WHERE played_at BETWEEN '2025-01-01T00:10:00' AND '2025-12-31T00:00:00' "
        "GROUP BY artist,title"));
    QCOMPARE(rows.size(), sorted.size());
    QStringList expected = sorted;
    expected.sort();
    rows.sort();
    QCOMPARE(rows, expected);
}

void PlayHistoryTest::unusableDatabaseWritesNothing()
{
    restart();
    // The configuration folder's place is taken by a file: nothing opens.
    const QString blocker = TestEnvironment::makeFolder(QStringLiteral("history-blocked")) + QStringLiteral("/file");
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocker));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot create the folder")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot open .*library.db")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot count a play of /music/Song.mp3")));
    PlayHistory::logPlay(Track::fromPath(songPath));
    QVERIFY(!PlayHistory::tableReady);
    QVERIFY(PlayHistory::entriesBetween(at("2000-01-01T00:00:00"), QDateTime::currentDateTime()).isEmpty());
    QVERIFY(PlayHistory::summaryBetween(at("2000-01-01T00:00:00"), QDateTime::currentDateTime()).isEmpty());

    // Once the database opens, the next play makes the table and is kept.
    startFresh(QStringLiteral("history-unblocked"));
    QVERIFY(MusicLibrary::initialize());
    PlayHistory::logPlay(Track::fromPath(songPath));
    QVERIFY(PlayHistory::tableReady);
    QCOMPARE(historyRows(), QStringList{"|Song|/music/Song.mp3|0"});
}

OV_TEST_MAIN(PlayHistoryTest)
#include "tst_playhistory.moc"
