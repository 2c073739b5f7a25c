// Searching a library: full-text (FTS5) or LIKE queries in database mode,
// substring tests in folder mode.

#include "MusicLibrary.h"

#include "LibrarySql.h"
#include "TrackRowReader.h"

#include <QFileInfo>
#include <QHash>
#include <QSqlRecord>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>

namespace {

[[maybe_unused]] const int queryTypeId = qRegisterMetaType<MusicLibrary::Query>("MusicLibrary::Query");

// Tracks of equal artist and title keep the order they were added in. The
// index idx_tracks_order gives this order without sorting.
const QString orderByArtistAndTitle =
    QStringLiteral(" ORDER BY t.artist COLLATE NOCASE, t.title COLLATE NOCASE, t.id");

// The statements of a search, for a select list of `tracks t` columns ("t.*"
// for whole tracks, "t.id" for their ids); the library's name is the first
// value they take.
QString allTracksSql(const QString& columns)
{
    return QStringLiteral("SELECT %1 FROM tracks t WHERE t.library=?").arg(columns) + orderByArtistAndTitle;
}

// The full-text index drives the join, so a search costs what it finds,
// not what the library holds; the few rows found are then sorted.
QString fullTextSql(const QString& columns)
{
    return QStringLiteral("SELECT %1 FROM tracks_fts CROSS JOIN tracks t ON t.id = tracks_fts.rowid "
                          "WHERE t.library=? AND tracks_fts MATCH ?")
               .arg(columns)
           + orderByArtistAndTitle;
}

// Every row of the library is tested: reading them in table order and
// sorting the matches beats walking the ordering index row by row.
QString likeSql(const QString& columns, const QStringList& conditions)
{
    return QStringLiteral("SELECT %1 FROM tracks t INDEXED BY idx_tracks_lib WHERE t.library=? AND ").arg(columns)
           + conditions.join(QStringLiteral(" AND ")) + orderByArtistAndTitle;
}

// Where a typed text is cut into words for the full-text terms.
const QRegularExpression& separators()
{
    static const QRegularExpression pattern(QStringLiteral("[\\s:/\\\\._\\-,;]+"));
    return pattern;
}

// Characters of the full-text syntax, never passed on inside a term.
bool isStrippedCharacter(char32_t code)
{
    return code == U'"' || code == U'*' || code == U'(' || code == U')' || code == U'^';
}

// What the full-text tokenizer (FTS5's unicode61) keeps inside a token:
// letters, digits and other numbers, and private-use characters. Every
// other character ends a token, in the index and in a match expression.
bool isTokenCharacter(char32_t code)
{
    switch (QChar::category(code)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Other_PrivateUse:
        return true;
    default:
        return false;
    }
}

// The text of one word's term, or an empty text when the word holds no
// token at all (a phrase without tokens would match nothing). A stripped
// character splits the word where the tokenizer splits the indexed text, so
// "Rock(n)Roll" becomes the phrase "Rock n Roll", which finds the tokens
// rock, n and roll in a row; a control character splits it too (U+0000
// would end the match expression early).
QString phraseOf(const QString& word)
{
    QList<char32_t> codes;
    bool hasToken = false;
    for (const char32_t code : word.toUcs4()) {
        if (isStrippedCharacter(code) || QChar::category(code) == QChar::Other_Control) {
            codes << U' ';
            continue;
        }
        codes << code;
        hasToken = hasToken || isTokenCharacter(code);
    }
    return hasToken ? QString::fromUcs4(codes.constData(), codes.size()).simplified() : QString();
}

// The texts of a folder-mode track that a search looks into, in the order
// the free text tests them.
struct TrackTexts
{
    explicit TrackTexts(const Track& track)
        : year(QString::number(track.year)),
          duration(Track::formatDuration(track.durationMs)),
          fileName(QFileInfo(track.filePath).fileName()),
          all{track.artist, track.title, track.album, track.genre, track.comment, year, duration, fileName}
    {
    }

    bool anyContains(const QString& text) const
    {
        for (const QString& field : all) {
            if (field.contains(text, Qt::CaseInsensitive))
                return true;
        }
        return false;
    }

    QString year;
    QString duration;
    QString fileName;
    QStringList all;
};

bool containedIn(const QString& wanted, const QString& field)
{
    return wanted.isEmpty() || field.contains(wanted, Qt::CaseInsensitive);
}

bool meetsQuery(const Track& track, const MusicLibrary::Query& query)
{
    const TrackTexts texts(track);
    return (query.any.isEmpty() || texts.anyContains(query.any)) && containedIn(query.artist, track.artist)
           && containedIn(query.title, track.title) && containedIn(query.album, track.album)
           && containedIn(query.genre, track.genre) && containedIn(query.comment, track.comment)
           && containedIn(query.filename, texts.fileName) && containedIn(query.year, texts.year)
           && containedIn(query.duration, texts.duration);
}

// The eight field strings of a query, in the order of fieldColumns.
QStringList fieldValues(const MusicLibrary::Query& query)
{
    return {query.artist, query.title, query.album, query.genre, query.comment, query.filename, query.year,
            query.duration};
}

bool isEmpty(const MusicLibrary::Query& query)
{
    const QStringList values = fieldValues(query);
    return query.any.isEmpty()
           && std::all_of(values.begin(), values.end(), [](const QString& value) { return value.isEmpty(); });
}

// The match expression of a query: the any-field terms, then each field's
// terms on its column; empty when no term is left.
QString fullTextExpression(const MusicLibrary::Query& query)
{
    static const QStringList fieldColumns = {
        QStringLiteral("artist"),   QStringLiteral("title"),    QStringLiteral("album"),
        QStringLiteral("genre"),    QStringLiteral("comment"),  QStringLiteral("filename"),
        QStringLiteral("year"),     QStringLiteral("duration_str")};
    const QStringList values = fieldValues(query);
    QStringList terms;
    MusicLibrary::addFtsTerms(terms, QString(), query.any);
    for (int i = 0; i < fieldColumns.size(); ++i)
        MusicLibrary::addFtsTerms(terms, fieldColumns.at(i), values.at(i));
    return terms.join(QLatin1Char(' '));
}

// The LIKE conditions of a query and their patterns, in binding order. The
// any-field condition tests the file name, not the whole path.
void addLikeConditions(const MusicLibrary::Query& query, QStringList& conditions, QStringList& values)
{
    static const QStringList fieldExpressions = {
        QStringLiteral("artist"),  QStringLiteral("title"),    QStringLiteral("album"),
        QStringLiteral("genre"),   QStringLiteral("comment"),  QStringLiteral("filename"),
        QStringLiteral("CAST(year AS TEXT)"), QStringLiteral("duration_str")};
    if (!query.any.isEmpty()) {
        conditions << QStringLiteral(
            "(artist LIKE ? OR title LIKE ? OR album LIKE ? OR genre LIKE ? OR comment LIKE ? "
            "OR filename LIKE ? OR CAST(year AS TEXT) LIKE ? OR duration_str LIKE ?)");
        values << QStringList(8, QLatin1Char('%') + query.any + QLatin1Char('%'));
    }
    const QStringList fields = fieldValues(query);
    for (int i = 0; i < fieldExpressions.size(); ++i)
        MusicLibrary::addLikeTerm(conditions, values, fieldExpressions.at(i), fields.at(i));
}

}  // namespace

void MusicLibrary::addFtsTerms(QStringList& terms, const QString& column, const QString& value)
{
    const QStringList words = value.split(separators(), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        const QString phrase = phraseOf(word);
        if (phrase.isEmpty())
            continue;
        // Quoted, a word is only ever a word: an apostrophe, an ampersand or
        // an operator name such as AND or NOT cannot break the expression.
        QString term = QLatin1Char('"') + phrase + QStringLiteral("\"*");
        if (!column.isEmpty())
            term.prepend(column + QLatin1Char(':'));
        terms << term;
    }
}

void MusicLibrary::addLikeTerm(QStringList& conditions, QStringList& values, const QString& column,
                               const QString& value)
{
    if (value.isEmpty())
        return;
    conditions << column + QStringLiteral(" LIKE ?");
    values << QLatin1Char('%') + value + QLatin1Char('%');
}

QList<Track> MusicLibrary::search(const QString& text) const
{
    if (folderMode)
        return searchInMemory(text);

    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return runSearch(allTracksSql(QStringLiteral("t.*")), {});

    if (ftsAvailable) {
        QStringList terms;
        addFtsTerms(terms, QString(), trimmed);
        if (terms.isEmpty())
            return runSearch(allTracksSql(QStringLiteral("t.*")), {});
        return runSearch(fullTextSql(QStringLiteral("t.*")), {terms.join(QLatin1Char(' '))});
    }

    const QStringList anyField = {QStringLiteral(
        "(artist LIKE ? OR title LIKE ? OR album LIKE ? OR genre LIKE ? OR comment LIKE ? OR filepath LIKE ? "
        "OR CAST(year AS TEXT) LIKE ? OR duration_str LIKE ?)")};
    const QString pattern = QLatin1Char('%') + trimmed + QLatin1Char('%');
    return runSearch(likeSql(QStringLiteral("t.*"), anyField), QStringList(8, pattern));
}

MusicLibrary::Statement MusicLibrary::statementFor(const Query& query, const QString& columns)
{
    if (isEmpty(query))
        return {allTracksSql(columns), {}};
    if (ftsAvailable) {
        const QString expression = fullTextExpression(query);
        if (expression.isEmpty())
            return {allTracksSql(columns), {}};
        return {fullTextSql(columns), {expression}};
    }
    QStringList conditions;
    QStringList values;
    addLikeConditions(query, conditions, values);
    return {likeSql(columns, conditions), values};
}

QList<Track> MusicLibrary::searchByQuery(const Query& query) const
{
    if (folderMode) {
        if (isEmpty(query))
            return searchInMemory(QString());
        QList<Track> found;
        std::copy_if(tracks.begin(), tracks.end(), std::back_inserter(found),
                     [&](const Track& track) { return meetsQuery(track, query); });
        return found;
    }
    const Statement statement = statementFor(query, QStringLiteral("t.*"));
    return runSearch(statement.sql, statement.values);
}

QList<qint64> MusicLibrary::searchIdsByQuery(const Query& query) const
{
    QList<qint64> ids;
    if (folderMode)
        return ids;
    const Statement statement = statementFor(query, QStringLiteral("t.id"));
    QSqlQuery found = LibrarySql::prepare(statement.sql);
    QVariantList bound{name};
    for (const QString& value : statement.values)
        bound << value;
    if (!LibrarySql::run(found, bound, QStringLiteral("search the library %1").arg(name)))
        return ids;
    while (found.next())
        ids << found.value(0).toLongLong();
    return ids;
}

QHash<qint64, Track> MusicLibrary::tracksWithIds(const QList<qint64>& ids) const
{
    QHash<qint64, Track> byId;
    if (folderMode || ids.isEmpty())
        return byId;
    QSqlQuery query = LibrarySql::prepare(
        QStringLiteral("SELECT * FROM tracks WHERE library=? AND id IN (%1)")
            .arg(QStringList(ids.size(), QStringLiteral("?")).join(QLatin1Char(','))));
    QVariantList bound{name};
    for (const qint64 id : ids)
        bound << id;
    if (!LibrarySql::run(query, bound, QStringLiteral("read tracks of the library %1").arg(name)))
        return byId;
    const TrackRowReader reader(query.record());
    const int idColumn = query.record().indexOf(QStringLiteral("id"));
    while (query.next())
        byId.insert(query.value(idColumn).toLongLong(), reader.read(query));
    return byId;
}

QList<Track> MusicLibrary::searchInMemory(const QString& text) const
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return tracks;
    QList<Track> found;
    for (const Track& track : tracks) {
        if (TrackTexts(track).anyContains(trimmed))
            found << track;
    }
    return found;
}

QList<Track> MusicLibrary::runSearch(const QString& sql, const QStringList& values) const
{
    QSqlQuery query = LibrarySql::prepare(sql);
    QVariantList bound{name};
    for (const QString& value : values)
        bound << value;
    QList<Track> found;
    if (!LibrarySql::run(query, bound, QStringLiteral("search the library %1").arg(name)))
        return found;
    const TrackRowReader reader(query.record());
    while (query.next())
        found << reader.read(query);
    return found;
}
