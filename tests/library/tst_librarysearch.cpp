#include "LibraryTestDatabase.h"
#include "MusicLibrary.h"
#include "TestMain.h"

#include <QRegularExpression>

using namespace LibraryTestDatabase;

namespace {

// The library every search runs on, in the order it was added.
QList<Track> fixture()
{
    return {
        makeTrack("Night Riders", "Drive All Night", "/music/night_riders-drive.mp3", 1984, 205000, "Neon"),
        makeTrack("The Drivers", "Night Time", "/music/drivers/Night Time.flac", 1975, 62000),
        makeTrack("Ella", "Don't Stop", "/music/ella/dont_stop.ogg", 1970, 0, "Rock&Roll Hits"),
        makeTrack("AND", "NOT Now", "/music/and/not_now.mp3", 2001, 180000),
        makeTrack("AC/DC", "T.N.T.", "/music/acdc/tnt.mp3", 1975, 214000),
        makeTrack("Percent", "50% Off", "/music/percent/50.mp3", 1999, 99000),
        makeTrack("Unknown", "Rare", "/music/archive/rare.mp3", 0, 0),
        makeTrack("Zed", "Old Form", "/music/zed/old.wav", 1960, 205000),
        makeTrack("Quarry", "Rock(n)Roll", "/music/quarry/rnr.flac", 1958, 125000, "ab\"cd"),
    };
}

// A database holding the fixture in the library "Main" (and a decoy in
// another library), with full-text search or without it.
QString makeDatabase(bool fullText)
{
    const QString config = startFresh(fullText ? QStringLiteral("search-fts") : QStringLiteral("search-like"));
    if (!fullText) {
        MusicLibrary::fullTextModule = QStringLiteral("fts5_missing");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("full-text search is not available")));
    }
    MusicLibrary::initialize();
    MusicLibrary::database().transaction();
    MusicLibrary decoy;
    decoy.open(QStringLiteral("Other"));
    decoy.addTrack(makeTrack("Night Other", "Drive Other", "/other/night drive.mp3", 1975, 205000));

    MusicLibrary library;
    library.open(QStringLiteral("Main"));
    for (const Track& track : fixture())
        library.addTrack(track);
    // The length text as databases of older releases hold it.
    exec(QStringLiteral("UPDATE tracks SET duration_str='3:25' WHERE title='Old Form'"));
    MusicLibrary::database().commit();
    return config;
}

// A program start on one of the two databases.
MusicLibrary databaseLibrary(const QString& config, bool fullText)
{
    reopen(config);
    MusicLibrary::fullTextModule = fullText ? QStringLiteral("fts5") : QStringLiteral("fts5_missing");
    if (!fullText)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("full-text search is not available")));
    MusicLibrary::initialize();
    MusicLibrary library;
    library.open(QStringLiteral("Main"));
    return library;
}

MusicLibrary folderLibrary()
{
    MusicLibrary library;
    library.folderMode = true;
    library.name = QStringLiteral("/music");
    library.tracks = fixture();
    return library;
}

QStringList titles(const QList<Track>& tracks)
{
    return fieldOf(tracks, &Track::title);
}

// Every title, ordered by artist without regard to case, as the database
// returns a whole library.
const QStringList allByArtist = {"T.N.T.", "NOT Now", "Don't Stop", "Drive All Night", "50% Off",
                                 "Rock(n)Roll", "Night Time", "Rare", "Old Form"};
const QStringList allInFolderOrder = {"Drive All Night", "Night Time", "Don't Stop", "NOT Now", "T.N.T.",
                                      "50% Off", "Rare", "Old Form", "Rock(n)Roll"};

// A query from "field=value" texts.
MusicLibrary::Query query(const QStringList& fields)
{
    MusicLibrary::Query q;
    static const QStringList names = {"any",     "artist",   "title", "album",   "genre",
                                      "comment", "filename", "year",  "duration"};
    QString* const fieldsOfQuery[] = {&q.any,     &q.artist,   &q.title, &q.album,   &q.genre,
                                      &q.comment, &q.filename, &q.year,  &q.duration};
    for (const QString& field : fields) {
        const int equals = field.indexOf(QLatin1Char('='));
        *fieldsOfQuery[names.indexOf(field.left(equals))] = field.mid(equals + 1);
    }
    return q;
}

}  // namespace

class LibrarySearchTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fullTextTerms_data();
    void fullTextTerms();
    void freeText_data();
    void freeText();
    void byQuery_data();
    void byQuery();
    void inMemory_data();
    void inMemory();
    void likeTerms();

private:
    QString fullTextDatabase;
    QString likeDatabase;
};

void LibrarySearchTest::initTestCase()
{
    fullTextDatabase = makeDatabase(true);
    likeDatabase = makeDatabase(false);
}

void LibrarySearchTest::fullTextTerms_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expression");

    QTest::newRow("two words") << "" << "Night Drive" << R"("Night"* "Drive"*)";
    QTest::newRow("separators") << "" << " ac/dc ;x_y:z.w\\v-u,t " << R"("ac"* "dc"* "x"* "y"* "z"* "w"* "v"* "u"* "t"*)";
    // The tokenizer cuts words at these characters too: inside a word they
    // split the phrase rather than glue its pieces together.
    QTest::newRow("stripped characters") << "" << R"x("(*)" ^a*b)x" << R"("a b"*)";
    QTest::newRow("brackets inside a word") << "" << "Rock(n)Roll" << R"("Rock n Roll"*)";
    QTest::newRow("double quote inside a word") << "" << R"(ab"cd)" << R"("ab cd"*)";
    QTest::newRow("control characters") << "" << QStringLiteral("Drive\u0000All\u0001 \u0007x")
                                        << R"("Drive All"* "x"*)";
    QTest::newRow("only a control character") << "" << QStringLiteral("\u0000") << "";
    QTest::newRow("no letter or digit") << "" << "Simon & Garfunkel !?" << R"("Simon"* "Garfunkel"*)";
    QTest::newRow("letters and digits of any script") << "" << QStringLiteral("Sigur R\u00f3s \u6771\u4eac\u00b2")
                                                       << QStringLiteral("\"Sigur\"* \"R\u00f3s\"* \"\u6771\u4eac\u00b2\"*");
    QTest::newRow("nothing left") << "" << "(*) - ..." << "";
    QTest::newRow("apostrophe") << "" << "don't" << R"("don't"*)";
    QTest::newRow("ampersand") << "" << "rock&roll" << R"("rock&roll"*)";
    QTest::newRow("operator words") << "" << "AND NOT OR NEAR" << R"("AND"* "NOT"* "OR"* "NEAR"*)";
    QTest::newRow("column") << "artist" << "river" << R"(artist:"river"*)";
    QTest::newRow("year column") << "year" << "197" << R"(year:"197"*)";
    QTest::newRow("length column") << "duration_str" << "03:25" << R"(duration_str:"03"* duration_str:"25"*)";
}

void LibrarySearchTest::fullTextTerms()
{
    QFETCH(QString, column);
    QFETCH(QString, value);
    QFETCH(QString, expression);

    QStringList terms{QStringLiteral("earlier")};
    MusicLibrary::addFtsTerms(terms, column, value);
    QCOMPARE(terms.first(), QStringLiteral("earlier"));
    QCOMPARE(terms.mid(1).join(QLatin1Char(' ')), expression);
}

void LibrarySearchTest::freeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("withFullText");
    QTest::addColumn<QStringList>("withLike");

    QTest::newRow("empty") << "" << allByArtist << allByArtist;
    QTest::newRow("blank") << "  \t " << allByArtist << allByArtist;
    QTest::newRow("words in any order and column")
        << "Night Drive" << QStringList{"Drive All Night", "Night Time"} << QStringList{};
    QTest::newRow("prefix") << "drive" << QStringList{"Drive All Night", "Night Time"}
                            << QStringList{"Drive All Night", "Night Time"};
    QTest::newRow("slash splits") << "ac/dc" << QStringList{"T.N.T."} << QStringList{"T.N.T."};
    QTest::newRow("only stripped characters") << "(*)" << allByArtist << QStringList{};
    QTest::newRow("apostrophe") << "don't" << QStringList{"Don't Stop"} << QStringList{"Don't Stop"};
    QTest::newRow("ampersand") << "rock&roll" << QStringList{"Don't Stop"} << QStringList{"Don't Stop"};
    QTest::newRow("operator word AND") << "AND" << QStringList{"NOT Now"} << QStringList{"NOT Now"};
    QTest::newRow("operator word NOT") << "NOT" << QStringList{"NOT Now"} << QStringList{"NOT Now"};
    QTest::newRow("percent is a wildcard in LIKE") << "50%" << QStringList{"50% Off"} << QStringList{"50% Off"};
    QTest::newRow("year") << "1975" << QStringList{"T.N.T.", "Night Time"} << QStringList{"T.N.T.", "Night Time"};
    // Split into 3* and 2*, which only the unpadded length text of older
    // databases holds as words.
    QTest::newRow("length text") << "3:2" << QStringList{"Old Form"} << QStringList{"Drive All Night", "Old Form"};
    QTest::newRow("folder of the path") << "archive" << QStringList{} << QStringList{"Rare"};
    QTest::newRow("extension") << "mp3" << QStringList{"T.N.T.", "NOT Now", "Drive All Night", "50% Off", "Rare"}
                               << QStringList{"T.N.T.", "NOT Now", "Drive All Night", "50% Off", "Rare"};
    QTest::newRow("title with brackets inside a word") << "Rock(n)Roll" << QStringList{"Rock(n)Roll"}
                                                       << QStringList{"Rock(n)Roll"};
    QTest::newRow("part of such a title") << "rock(n)ro" << QStringList{"Rock(n)Roll"} << QStringList{"Rock(n)Roll"};
    QTest::newRow("double quote inside a word") << R"(ab"cd)" << QStringList{"Rock(n)Roll"}
                                                << QStringList{"Rock(n)Roll"};
    QTest::newRow("NUL inside a word") << QStringLiteral("Rock(n)\u0000Roll") << QStringList{"Rock(n)Roll"}
                                       << QStringList{};
    QTest::newRow("no letter or digit") << "&" << allByArtist << QStringList{"Don't Stop"};
}

void LibrarySearchTest::freeText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, withFullText);
    QFETCH(QStringList, withLike);

    const MusicLibrary fullText = databaseLibrary(fullTextDatabase, true);
    QVERIFY(MusicLibrary::ftsAvailable);
    QCOMPARE(titles(fullText.search(text)), withFullText);

    const MusicLibrary like = databaseLibrary(likeDatabase, false);
    QVERIFY(!MusicLibrary::ftsAvailable);
    QCOMPARE(titles(like.search(text)), withLike);
}

void LibrarySearchTest::byQuery_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("withFullText");
    QTest::addColumn<QStringList>("withLike");

    QTest::newRow("nothing set") << QStringList{} << allByArtist << allByArtist;
    QTest::newRow("artist and year") << QStringList{"artist=drive", "year=197"} << QStringList{"Night Time"}
                                     << QStringList{"Night Time"};
    QTest::newRow("any field") << QStringList{"any=night"} << QStringList{"Drive All Night", "Night Time"}
                               << QStringList{"Drive All Night", "Night Time"};
    QTest::newRow("any field tests the file name, not the folder")
        << QStringList{"any=archive"} << QStringList{} << QStringList{};
    QTest::newRow("padded length") << QStringList{"duration=03"}
                                   << QStringList{"T.N.T.", "NOT Now", "Drive All Night"}
                                   << QStringList{"T.N.T.", "NOT Now", "Drive All Night"};
    QTest::newRow("length text as stored") << QStringList{"duration=3:25"} << QStringList{"Old Form"}
                                           << QStringList{"Drive All Night", "Old Form"};
    QTest::newRow("operator words in fields") << QStringList{"artist=AND", "title=not"} << QStringList{"NOT Now"}
                                              << QStringList{"NOT Now"};
    QTest::newRow("album with ampersand") << QStringList{"album=rock&roll"} << QStringList{"Don't Stop"}
                                          << QStringList{"Don't Stop"};
    QTest::newRow("file name") << QStringList{"filename=not_now"} << QStringList{"NOT Now"} << QStringList{"NOT Now"};
    QTest::newRow("punctuation inside words") << QStringList{"title=Rock(n)Roll", R"(album=ab"cd)"}
                                              << QStringList{"Rock(n)Roll"} << QStringList{"Rock(n)Roll"};
    QTest::newRow("only stripped characters") << QStringList{"title=(*)"} << allByArtist << QStringList{};
    QTest::newRow("no match") << QStringList{"genre=polka"} << QStringList{} << QStringList{};
}

void LibrarySearchTest::byQuery()
{
    QFETCH(QStringList, fields);
    QFETCH(QStringList, withFullText);
    QFETCH(QStringList, withLike);

    const MusicLibrary fullText = databaseLibrary(fullTextDatabase, true);
    QCOMPARE(titles(fullText.searchByQuery(query(fields))), withFullText);

    const MusicLibrary like = databaseLibrary(likeDatabase, false);
    QCOMPARE(titles(like.searchByQuery(query(fields))), withLike);
}

void LibrarySearchTest::inMemory_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("found");

    QTest::newRow("empty text") << "  " << QStringList{} << allInFolderOrder;
    QTest::newRow("letter case") << "NIGHT" << QStringList{} << QStringList{"Drive All Night", "Night Time"};
    QTest::newRow("length text") << "3:2" << QStringList{} << QStringList{"Drive All Night", "Old Form"};
    QTest::newRow("no length") << "--:--" << QStringList{} << QStringList{"Don't Stop", "Rare"};
    QTest::newRow("file name, not folder") << "archive" << QStringList{} << QStringList{};
    QTest::newRow("extension") << "mp3" << QStringList{}
                               << QStringList{"Drive All Night", "NOT Now", "T.N.T.", "50% Off", "Rare"};
    QTest::newRow("year digits") << "1975" << QStringList{} << QStringList{"Night Time", "T.N.T."};
    QTest::newRow("percent is plain") << "%" << QStringList{} << QStringList{"50% Off"};
    QTest::newRow("query: nothing set") << "" << QStringList{"any="} << allInFolderOrder;
    QTest::newRow("query: artist and year") << "" << QStringList{"artist=drive", "year=197"} << QStringList{"Night Time"};
    QTest::newRow("query: any and title") << "" << QStringList{"any=MP3", "title=now"} << QStringList{"NOT Now"};
    QTest::newRow("query: length") << "" << QStringList{"duration=01:0"} << QStringList{"Night Time"};
    QTest::newRow("query: year 0") << "" << QStringList{"year=0", "artist=un"} << QStringList{"Rare"};
    QTest::newRow("query: file name") << "" << QStringList{"filename=night"}
                                      << QStringList{"Drive All Night", "Night Time"};
    QTest::newRow("query: text not trimmed") << "" << QStringList{"title=Night "} << QStringList{"Night Time"};
}

void LibrarySearchTest::inMemory()
{
    QFETCH(QString, text);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, found);

    const MusicLibrary library = folderLibrary();
    const QList<Track> result = fields.isEmpty() ? library.search(text) : library.searchByQuery(query(fields));
    QCOMPARE(titles(result), found);
    if (fields.isEmpty())
        QCOMPARE(titles(library.searchInMemory(text)), found);
}

void LibrarySearchTest::likeTerms()
{
    QStringList conditions{QStringLiteral("x")};
    QStringList values{QStringLiteral("y")};
    MusicLibrary::addLikeTerm(conditions, values, QStringLiteral("CAST(year AS TEXT)"), QStringLiteral(" 19_5 "));
    MusicLibrary::addLikeTerm(conditions, values, QStringLiteral("title"), QString());
    QCOMPARE(conditions, QStringList({"x", "CAST(year AS TEXT) LIKE ?"}));
    QCOMPARE(values, QStringList({"y", "% 19_5 %"}));
}

OV_TEST_MAIN(LibrarySearchTest)
#include "tst_librarysearch.moc"
