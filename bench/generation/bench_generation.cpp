// Speed of playlist generation and auto-intro matching at station size: a
// rotation of three libraries holding 50,000 tracks each, every track with
// stored parameters (ratings, tags, some dayparts and disabled tracks), and
// every generator rule switched on.
//
// Figures and their targets:
//   generate_24h_50k_s     median wall time of a 24-hour run, start to result   <= 2
//   generate_max_stall_ms  longest GUI event-loop stall seen during the runs    <= 50
//   autointro_match_us     median time of one rule match over 100 rules         <= 100

#include "AutoIntroRules.h"
#include "BenchFigures.h"
#include "MusicLibrary.h"
#include "PlaylistGenerationJob.h"
#include "ProductIdentity.h"
#include "TestEnvironment.h"
#include "TrackParams.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QTimer>

#include <cstdio>

namespace {

// Per library, so the three names below give 150,000 tracks in all.
constexpr int tracksPerLibrary = 50000;
// Odd, so that the sorted times have a true middle one: index 2 of 5.
constexpr int runs = 5;
const QStringList libraries{"Gold", "Current", "Recurrent"};
const QStringList tagWords{"Rock", "Pop", "Ballad", "Upbeat", "Live", "Summer", "Acoustic", "Dance"};
const QStringList genres{"Rock", "Pop", "Soul", "Jazz", "Country", "Dance", "Folk", "Blues", "Funk", "Disco",
                         "Indie", "Reggae"};

// Progress and warnings go to standard error, which keeps them out of standard output.
void note(const QString& text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

// Everything follows from the index, so every build stores the same data. The multipliers spread
// the values instead of leaving them in index order: track 2 gets Artist 14, Title 26 and year
// 1982. The library name enters only the path, so the three libraries share artists and titles but
// no path, and parameters saved by path stay apart.
Track benchTrack(const QString& library, int i)
{
    Track track;
    track.filePath = QStringLiteral("/station/%1/%2/track%3.mp3").arg(library).arg(i / 1000).arg(i);
    track.artist = QStringLiteral("Artist %1").arg((i * 7) % 4000);
    track.title = QStringLiteral("Title %1").arg((i * 13) % 30000);
    track.album = QStringLiteral("Album %1").arg((i * 3) % 9000);
    track.genre = genres.at(i % genres.size());
    track.year = 1960 + (i * 11) % 60;
    // From 120,000 to 359,999 ms. The largest product, 49,999 * 7919, is about 396 million and
    // still fits an int.
    track.durationMs = 120000 + (i * 7919) % 240000;
    return track;
}

// Ratings run from 0 to 10. The second tag moves on every third track, which varies the pairs:
// track 10 gets Ballad and Upbeat, while track 0 gets Rock twice.
TrackParams benchParams(int i)
{
    TrackParams params;
    params.rating = i % 11;
    params.tags << tagWords.at(i % tagWords.size()) << tagWords.at((i / 3) % tagWords.size());
    // One track in 50 is disabled, 1,000 per library. None of them has hours set below, since a
    // multiple of 50 leaves 0 or 10 when divided by 20, never 1.
    params.disabled = i % 50 == 0;
    if (i % 20 == 1) {
        for (int day = 0; day < 7; ++day)
            for (int hour = 6; hour < 20; ++hour)
                TrackParams::setHourAllowed(params, day, hour, true);
    }
    return params;
}

void buildLibraries()
{
    QSqlDatabase db = MusicLibrary::database();
    for (const QString& name : libraries) {
        MusicLibrary library;
        library.open(name);
        // One transaction per library, so its 50,000 tracks are committed together rather than one
        // by one.
        db.transaction();
        for (int i = 0; i < tracksPerLibrary; ++i) {
            const Track track = benchTrack(name, i);
            library.addTrack(track);
            TrackParams::save(track.filePath, benchParams(i));
        }
        db.commit();
    }
}

// The limits are cut to the generated data so that each has tracks to reject: ratings start at 0,
// years run from 1960 to 2019, and four of the twelve genres are left out. The tag and genre words
// must stay among those in the lists above.
GenerationRequest everyRuleOn()
{
    GenerationRequest request;
    request.rotation = libraries;
    request.targetMs = 24LL * 3600 * 1000;
    request.settings.minRating = 2;
    request.settings.setTagGroupsFromTexts(QStringLiteral("Rock, Pop, Ballad, Upbeat, Summer, Dance"),
                                           QStringLiteral("Live"));
    request.settings.genres = {"Rock", "Pop", "Soul", "Dance", "Disco", "Funk", "Indie", "Folk"};
    request.settings.minYear = 1965;
    request.settings.maxYear = 2015;
    request.settings.cannotFollow = {{"Ballad", "Ballad"}, {"Dance", "Acoustic"}, {"Upbeat", "Upbeat"}};
    return request;
}

// After a failed run the track count stays 0, yet its time and stall still enter the results.
struct RunFigures
{
    double seconds = 0;
    double maxStallMs = 0;
    int tracks = 0;
};

// One run, with a 1 ms timer on the GUI thread measuring the longest gap
// between its ticks.
RunFigures timedRun(const GenerationRequest& request)
{
    RunFigures figures;
    PlaylistGenerationJob job;
    QEventLoop loop;
    QObject::connect(&job, &PlaylistGenerationJob::generated,
                     [&figures](const QList<Track>& tracks) { figures.tracks = int(tracks.size()); });
    QObject::connect(&job, &PlaylistGenerationJob::failed, [](const QString& message) { note(message); });
    QObject::connect(&job, &PlaylistGenerationJob::finished, &loop, &QEventLoop::quit);

    // Started before the job, so time spent inside start() itself counts as a stall.
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // The gap includes the timer's own interval, so an idle loop reads about 1 ms, not 0.
        figures.maxStallMs = qMax(figures.maxStallMs, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
    });

    QElapsedTimer wall;
    wall.start();
    sinceTick.start();
    ticker.start();
    job.start(request);
    // A job that ends within start() has already sent its quit, which a loop not yet running
    // ignores; entering the loop then would wait forever.
    if (job.isRunning())
        loop.exec();
    // Adds the stretch after the last tick, which no timeout has measured. If the job ended within
    // start(), this is the only measurement.
    figures.maxStallMs = qMax(figures.maxStallMs, double(sinceTick.nsecsElapsed()) / 1e6);
    figures.seconds = double(wall.nsecsElapsed()) / 1e9;
    return figures;
}

// 100 rules of which only the last applies to the target, so a match tries
// every one of them.
AutoIntroRules hundredRules()
{
    AutoIntroRules store;
    store.enabled = true;
    for (int i = 0; i < 99; ++i) {
        AutoIntroRule rule;
        rule.name = QStringLiteral("Rule %1").arg(i);
        rule.sources = {QStringLiteral("/jingles/%1").arg(i)};
        rule.skipFileTypes = {"Commercial", "Jingle", "Promo"};
        rule.mustTags = {"Summer", "Upbeat", "Morning"};
        rule.cooldownSecs = 600;
        // Used an hour ago against a cooldown of 600 s, so the cooldown is over and does not rule
        // these out early.
        rule.lastUsed = QDateTime::currentDateTime().addSecs(-3600);
        // Four kinds of condition take turns, each failing on the target: its artist is Artist 7,
        // its year 1971, its length about 128 s, and it has none of the three required tags.
        switch (i % 4) {
        case 0: rule.condField = "artist"; rule.condValue = QStringLiteral("queen %1").arg(i); break;
        case 1: rule.condField = "year"; rule.condValue = "1960-1969"; break;
        case 2: rule.condField = "duration"; rule.condValue = "600-900"; break;
        default: rule.tagsMatchAll = true; break;
        }
        store.rules << rule;
    }
    // Index 99. It requires no tags, and its lower-case genre has to match the target's "Pop".
    AutoIntroRule last;
    last.name = QStringLiteral("Last");
    last.sources = {QStringLiteral("/jingles/last")};
    last.condField = "genre";
    last.condValue = "pop";
    last.skipAfterTypes = {"Commercial", "Promo"};
    store.rules << last;
    return store;
}

double matchMicroseconds()
{
    const AutoIntroRules store = hundredRules();
    Track target = benchTrack(QStringLiteral("Gold"), 1);  // genre Pop, year 1971
    target.tags = {"Rock", "Acoustic"};
    target.category = QStringLiteral("Music");
    const QDateTime now = QDateTime::currentDateTime();
    int found = 0;
    // One match is too short to time alone, so each sample covers 2,000: a sample of 100 ms means
    // 50 us per match.
    constexpr int matchesPerRun = 2000;
    const double ms = medianMilliseconds(21, [&] {
        for (int i = 0; i < matchesPerRun; ++i)
            found += store.matchRule(target, now, i % 100, QStringLiteral("Music")) == 99;
    });
    // Guards the figure: a match that stopped at an earlier rule, or found none, would have
    // measured different work.
    if (found != 21 * matchesPerRun)
        note(QStringLiteral("the last rule matched %1 times").arg(found));
    return ms * 1000.0 / matchesPerRun;
}

}  // namespace

int main(int argc, char** argv)
{
    TestEnvironment::prepare();
    QCoreApplication app(argc, argv);
    ProductIdentity::apply();
    // Keeps the library's info messages from being written during the measurements.
    QLoggingCategory::setFilterRules(QStringLiteral("ondiravox.library.info=false"));

    if (!MusicLibrary::initialize()) {
        note(QStringLiteral("the library database does not open"));
        return 1;
    }
    const double buildMs = elapsedMilliseconds(buildLibraries);
    note(QStringLiteral("built %1 libraries of %2 tracks in %3 s")
             .arg(libraries.size())
             .arg(tracksPerLibrary)
             .arg(buildMs / 1000, 0, 'f', 1));

    // All runs share one request, so their times can be compared.
    const GenerationRequest request = everyRuleOn();
    QList<double> seconds;
    double maxStallMs = 0;
    for (int i = 0; i < runs; ++i) {
        const RunFigures figures = timedRun(request);
        note(QStringLiteral("run %1: %2 tracks in %3 s, longest stall %4 ms")
                 .arg(i + 1)
                 .arg(figures.tracks)
                 .arg(figures.seconds, 0, 'f', 3)
                 .arg(figures.maxStallMs, 0, 'f', 1));
        seconds << figures.seconds;
        // The worst stall of all runs is kept, while the time is a median: a single freeze counts,
        // a single slow run does not.
        maxStallMs = qMax(maxStallMs, figures.maxStallMs);
    }
    std::sort(seconds.begin(), seconds.end());
    printFigure("generate_24h_50k_s", seconds.at(seconds.size() / 2), "s");
    printFigure("generate_max_stall_ms", maxStallMs, "ms", 1);
    printFigure("autointro_match_us", matchMicroseconds(), "us", 2);
    return 0;
}
