#include "AirMixer.h"
#include "AirThreadWatch.h"
#include "AudioFixtures.h"
#include "MixerRig.h"
#include "OutputReports.h"
#include "ReportQueue.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

namespace {

using MixerRig::blockFrames;
using MixerRig::rate;
using MixerRig::Rig;

// ------------------------------------------------------- a queue's own rule

// A report of the queue's own test: a state change (S<value>), a position
// (P<lane>.<serial>=<value>) or audio at ring position <value> (A<value>).
struct ScriptReport
{
    ReportRole role = ReportRole::StateChange;
    int lane = 0;
    quint64 serial = 0;
    qint64 value = 0;
};

struct ScriptRules
{
    static constexpr int laneCount = 2;
    // The ring holds the audio from this position on.
    const qint64* ringHoldsFrom = nullptr;

    ReportRole roleOf(const ScriptReport& report) const { return report.role; }
    int laneOf(const ScriptReport& report) const { return report.lane; }
    quint64 serialOf(const ScriptReport& report) const { return report.serial; }
    bool audioGone(const ScriptReport& report) const { return report.value < *ringHoldsFrom; }
};

QList<ScriptReport> parseScript(const QString& script)
{
    static const QRegularExpression position(QStringLiteral("^P(\\d)\\.(\\d+)=(\\d+)$"));
    QList<ScriptReport> reports;
    for (const QString& word : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        ScriptReport report;
        const QRegularExpressionMatch match = position.match(word);
        if (match.hasMatch()) {
            report.role = ReportRole::Position;
            report.lane = match.captured(1).toInt();
            report.serial = match.captured(2).toULongLong();
            report.value = match.captured(3).toLongLong();
        } else {
            report.role = word.startsWith(QLatin1Char('A')) ? ReportRole::Audio : ReportRole::StateChange;
            report.value = word.mid(1).toLongLong();
        }
        reports << report;
    }
    return reports;
}

QString scriptOf(const std::vector<ScriptReport>& reports)
{
    QStringList words;
    for (const ScriptReport& report : reports) {
        switch (report.role) {
        case ReportRole::StateChange:
            words << QStringLiteral("S%1").arg(report.value);
            break;
        case ReportRole::Position:
            words << QStringLiteral("P%1.%2=%3").arg(report.lane).arg(report.serial).arg(report.value);
            break;
        case ReportRole::Audio:
            words << QStringLiteral("A%1").arg(report.value);
            break;
        }
    }
    return words.join(QLatin1Char(' '));
}

// ------------------------------------------ what a late window must still get

QString kindName(AirReport::Kind kind)
{
    // In the order of AirReport::Kind.
    static const char* const names[] = {"Opened",   "StreamTitle",  "Buffer",        "Position",
                                        "Ended",    "Failed",       "Stalled",       "StoppedAtSilence",
                                        "CueTaken", "CueFailed",    "LimitReached",  "StartedAtMark",
                                        "OutputLost", "OutputBack"};
    static_assert(std::size(names) == std::size_t(AirReport::Kind::OutputBack) + 1);
    return QString::fromLatin1(names[int(kind)]);
}

// A report as the window acts on it (a StoppedAtSilence's new serial is
// drawn afresh in every run, and left out).
QString described(const AirReport& report)
{
    QString text = QStringLiteral("%1 lane %2 serial %3").arg(kindName(report.kind)).arg(report.lane).arg(report.serial);
    switch (report.role()) {
    case ReportRole::Position:
        return text + QStringLiteral(" at %1 ms").arg(report.ms);
    case ReportRole::Audio:
        return text + QStringLiteral(" tap %1+%2 from frame %3")
                          .arg(report.audio.position)
                          .arg(report.audio.samples)
                          .arg(report.audio.startFrame);
    case ReportRole::StateChange:
        break;
    }
    return text + QStringLiteral(" cue %1 flag %2 %3").arg(report.cueId).arg(report.flag).arg(report.text);
}

QString described(const OutputReports::Report& report)
{
    using Kind = OutputReports::Report::Kind;
    switch (report.kind) {
    case Kind::Played:
        return QStringLiteral("Played serial %1 ring %2+%3 from frame %4")
            .arg(report.serial)
            .arg(report.ringPosition)
            .arg(report.samples)
            .arg(report.startFrame);
    case Kind::Position:
        return QStringLiteral("Position serial %1 at %2 ms").arg(report.serial).arg(report.ms);
    case Kind::Ended:
        return QStringLiteral("Ended serial %1").arg(report.serial);
    case Kind::Stalled:
        return QStringLiteral("Stalled serial %1 %2").arg(report.serial).arg(report.stalled);
    }
    return {};
}

int laneOf(const AirReport& report)
{
    return report.lane;
}

int laneOf(const OutputReports::Report&)
{
    return 0;
}

template <typename Report>
QStringList describedWithout(const std::vector<Report>& reports, ReportRole left)
{
    QStringList out;
    for (const Report& report : reports) {
        if (report.role() != left)
            out << described(report);
    }
    return out;
}

template <typename Report>
QStringList stateChanges(const std::vector<Report>& reports)
{
    QStringList out;
    for (const Report& report : reports) {
        if (report.role() == ReportRole::StateChange)
            out << described(report);
    }
    return out;
}

// What a window must get however late it looks, in order: every state
// change, and before each the last position of every lane and serial since
// the state change before it.
template <typename Report>
QStringList mustArrive(const std::vector<Report>& reports)
{
    QStringList out;
    std::map<std::pair<int, quint64>, std::size_t> lastPositions;
    const auto flushPositions = [&] {
        std::vector<std::size_t> at;
        for (const auto& [key, index] : lastPositions)
            at.push_back(index);
        std::sort(at.begin(), at.end());
        for (const std::size_t index : at)
            out << described(reports[index]);
        lastPositions.clear();
    };
    for (std::size_t index = 0; index < reports.size(); ++index) {
        const Report& report = reports[index];
        if (report.role() == ReportRole::Position)
            lastPositions[{laneOf(report), report.serial}] = index;
        if (report.role() != ReportRole::StateChange)
            continue;
        flushPositions();
        out << described(report);
    }
    flushPositions();
    return out;
}

// Empty when `part` is `whole` with some of it left out, in order;
// otherwise the first of `part` that is not found.
QString notASubsequence(const QStringList& part, const QStringList& whole)
{
    qsizetype at = 0;
    for (const QString& item : part) {
        while (at < whole.size() && whole.at(at) != item)
            ++at;
        if (at == whole.size())
            return item;
        ++at;
    }
    return {};
}

QString countsText(const AirThreadWatch::Counts& counts)
{
    return QStringLiteral("%1 allocations, %2 frees").arg(counts.allocations).arg(counts.frees);
}

// ------------------------------------------------------------ the air's run

DeckCue cueOf(quint64 id, const QString& path, bool mix)
{
    DeckCue cue;
    cue.id = id;
    cue.source = QUrl::fromLocalFile(path);
    cue.mix = mix;
    cue.fadeInMs = 500;
    cue.junction.crossfadeEnabled = true;
    cue.junction.mixPointMs = 2000;
    cue.junction.fadeOutMs = 1500;
    cue.junction.minCrossfadeMs = 5000;
    return cue;
}

// The air is played as fast as its decoders keep ahead of it: before each
// block, every source that plays or waits as a cue has this much decoded.
// Then no lane is ever short, however fast or slow the machine, and two
// runs of the same minute mix the same samples.
constexpr qint64 aheadFrames = rate / 10;
// A hang guard: a decoder that has not decoded 100 ms of a WAV file in this
// long will not.
constexpr int decoderHangMs = 10000;

// A stream's decoder as the air hears from it while the window hangs: from
// a thread of its own, a title every 100 ms of air, each posted to every
// rig as a command that carries its text (memory of that thread, as a
// decoder's callback carries its title). Each rig counts the titles its
// air ran, and whether they ran in the order posted.
class TitlePoster
{
public:
    static constexpr qint64 everyBlocks = 10;
    struct Ran
    {
        int count = 0;
        bool inOrder = true;
    };

    explicit TitlePoster(std::initializer_list<Rig*> rigs) : m_rigs(rigs), m_ran(rigs.size())
    {
        m_thread = std::thread([this] { post(); });
    }
    ~TitlePoster() { finish(m_blocksMixed); }

    // The air has mixed `blocks` blocks: the titles due by then are posted.
    void mixed(qint64 blocks) { m_blocksMixed = blocks; }
    // Posts what is due after `blocks` and ends the thread.
    void finish(qint64 blocks)
    {
        m_blocksMixed = blocks;
        m_over = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // After finish().
    int posted() const { return m_posted; }
    const Ran& ran(std::size_t rig) const { return m_ran[rig]; }

private:
    void post()
    {
        for (int index = 0;; ++index) {
            while (m_blocksMixed.load() < index * everyBlocks) {
                if (m_over)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            for (std::size_t rig = 0; rig < m_rigs.size(); ++rig) {
                Ran* ran = &m_ran[rig];
                m_rigs[rig]->mixer.post([ran, index, title = QStringLiteral("Title %1").arg(index)](AirMixer*) {
                    ran->inOrder = ran->inOrder && ran->count == index && !title.isEmpty();
                    ++ran->count;
                });
            }
            m_posted = index + 1;
        }
    }

    const std::vector<Rig*> m_rigs;
    std::vector<Ran> m_ran;  // written by the rigs' air (the test's thread)
    std::atomic<qint64> m_blocksMixed{0};
    std::atomic<bool> m_over{false};
    int m_posted = 0;
    std::thread m_thread;
};

// Waits until the decoders of every rig are ahead of the air (see
// aheadFrames); false when one hangs.
bool waitForDecoders(std::initializer_list<Rig*> rigs)
{
    QElapsedTimer waited;
    waited.start();
    for (Rig* rig : rigs) {
        while (!rig->mixer.decodersAreAhead(aheadFrames)) {
            if (waited.elapsed() > decoderHangMs)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

}  // namespace

// The queues that bring the air's reports (and a player output's) to the
// window keep a room of fixed size: a window that does not look for a
// minute finds them thinned, never grown, with every state change in order.
class ReportQueueTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void aFullRoomIsThinned_data();
    void aFullRoomIsThinned();
    void theAirAllocatesNothingWhileTheWindowIsHeld();
    void aPlayersOutputAllocatesNothingWhileItsReaderIsAway();

private:
    QString m_folder;
};

void ReportQueueTest::initTestCase()
{
    m_folder = TestEnvironment::makeFolder(QStringLiteral("reportqueue"));
}

void ReportQueueTest::aFullRoomIsThinned_data()
{
    QTest::addColumn<int>("room");
    QTest::addColumn<qint64>("ringHoldsFrom");
    QTest::addColumn<QString>("pushed");
    QTest::addColumn<QString>("taken");
    QTest::addColumn<int>("lost");

    QTest::newRow("nothing goes while there is room")
        << 4 << qint64(5) << "A0 P0.1=10 P0.1=20 A1" << "A0 P0.1=10 P0.1=20 A1" << 0;
    QTest::newRow("a position gives way to a later one of its lane")
        << 4 << qint64(0) << "P0.1=10 P0.1=20 P0.1=30 P0.1=40 P0.1=50" << "P0.1=40 P0.1=50" << 0;
    QTest::newRow("the last position before a state change stays")
        << 4 << qint64(0) << "P0.1=10 P0.1=20 S1 P0.1=30 P0.1=40" << "P0.1=20 S1 P0.1=30 P0.1=40" << 0;
    QTest::newRow("positions of another serial or lane stay")
        << 4 << qint64(0) << "P0.1=10 P1.1=10 P0.2=0 P0.2=10 P1.1=20" << "P0.1=10 P1.1=10 P0.2=10 P1.1=20" << 0;
    QTest::newRow("audio the ring no longer holds goes") << 4 << qint64(2) << "A0 A1 A2 A3 A4" << "A2 A3 A4" << 0;
    QTest::newRow("audio beyond three quarters of the room goes oldest first")
        << 4 << qint64(0) << "A0 A1 A2 A3 A4" << "A1 A2 A3 A4" << 0;
    QTest::newRow("state changes keep their place among what goes")
        << 8 << qint64(3) << "A0 P0.1=10 A1 S1 A2 P0.1=20 A3 P0.1=30 S2" << "P0.1=10 S1 A3 P0.1=30 S2" << 0;
    QTest::newRow("a room full of state changes loses the newest, counted")
        << 4 << qint64(0) << "S1 S2 S3 S4 S5 S6" << "S1 S2 S3 S4" << 2;
}

// The queue's rule, report by report: it thins only a full room; it drops
// what a later report makes worthless and, while more than three quarters
// is taken, the oldest audio; it keeps every state change in order, and
// counts what found no room.
void ReportQueueTest::aFullRoomIsThinned()
{
    QFETCH(int, room);
    QFETCH(qint64, ringHoldsFrom);
    QFETCH(QString, pushed);
    QFETCH(QString, taken);
    QFETCH(int, lost);

    ReportQueue<ScriptReport, ScriptRules> queue(std::size_t(room), ScriptRules{&ringHoldsFrom});
    for (const ScriptReport& report : parseScript(pushed))
        queue.push(report);
    std::vector<ScriptReport> reports;
    QCOMPARE(int(queue.takeAll(reports)), lost);
    QCOMPARE(scriptOf(reports), taken);
    // Taken, the room is empty again, and the count starts afresh.
    QCOMPARE(int(queue.takeAll(reports)), 0);
    QVERIFY(reports.empty());
}

// A minute of the air, across two mixes, a voiceover, a gapless junction
// and the end of the chain, played twice side by side: once with the
// window taking the reports every 20 ms, once with the window held for the
// whole minute, through far more reports than the queue's room holds.
// Commands keep coming all along: a stream's titles from a thread of
// their own, and the chain the deck sent again every 100 ms while the
// first track plays (an edit of the rows after it: the first takes the
// bad row out, the others change nothing), each letting go of its old
// sources and cues - hundreds of commands and let-gos, more than the air
// could ever keep for a window to free.
// Held, the air allocates and frees nothing, every command runs in order,
// the same is heard, and when the window looks again it gets every state
// change in the same order, the last position of each lane before each,
// and every buffer the taps still hold.
void ReportQueueTest::theAirAllocatesNothingWhileTheWindowIsHeld()
{
    const QString a = AudioFixtures::tone(m_folder + QStringLiteral("/a.wav"), 440, 20.0, 0.5);
    const QString b = AudioFixtures::tone(m_folder + QStringLiteral("/b.wav"), 550, 20.0, 0.5);
    const QString c = AudioFixtures::tone(m_folder + QStringLiteral("/c.wav"), 660, 15.0, 0.5);
    const QString d = AudioFixtures::tone(m_folder + QStringLiteral("/d.wav"), 770, 8.0, 0.5);
    const QString bad = AudioFixtures::corrupt(m_folder + QStringLiteral("/bad.mp3"));
    const QString voice = AudioFixtures::tone(m_folder + QStringLiteral("/voice.wav"), 1200, 1.5, 0.3);
    QVERIFY(!a.isEmpty() && !b.isEmpty() && !c.isEmpty() && !d.isEmpty() && !bad.isEmpty() && !voice.isEmpty());

    constexpr int voiceoverLane = AirMixer::voiceoverLane;
    Rig looking;
    Rig held;
    for (Rig* rig : {&looking, &held}) {
        rig->mixer.load(0, QUrl::fromLocalFile(a), 1, 2);
        rig->mixer.load(voiceoverLane, QUrl::fromLocalFile(voice), 3, 4);
        // B and C mix in on the partner lane, D follows C where it ends,
        // and the lane ends after D (the bad row that follows D at first is
        // taken out).
        rig->mixer.setCues(0, 1,
                           {{cueOf(7, b, true), 5, 6},
                            {cueOf(8, c, true), 9, 10},
                            {cueOf(11, d, false), 12, 13},
                            {cueOf(14, bad, false), 15, 16}});
        rig->mixer.armVoiceover(0, 1, 5000, false, 4);
        QVERIFY(rig->waitFor(AirReport::Kind::Opened, 0));
        QVERIFY(rig->waitFor(AirReport::Kind::Opened, voiceoverLane));
        QVERIFY(rig->waitFor(AirReport::Kind::CueFailed, 0));
        QVERIFY(QTest::qWaitFor([&] { rig->settle(); return rig->mixer.isCueReady(); }, 5000));
        rig->reports.clear();
    }
    QTest::qWait(300);  // every cue has decoded its first seconds
    for (Rig* rig : {&looking, &held}) {
        rig->mixer.play(0);
        rig->settle();
        rig->left.reserve(size_t(62 * rate));
    }

    // The window is the test: it takes the looking run's reports every
    // other block, as AirStream does every 20 ms. The air's calls alone are
    // watched.
    const qint64 blocks = 62 * rate / blockFrames;
    const std::vector<AirMixer::CueEntry> rest{
        {cueOf(7, b, true), 5, 6}, {cueOf(8, c, true), 9, 10}, {cueOf(11, d, false), 12, 13}};
    constexpr qint64 chainSentFrom = 100;  // blocks: from 1 s to 15 s, before the first mix
    constexpr qint64 chainSentUntil = 1500;
    TitlePoster titles({&looking, &held});
    AirThreadWatch::reset();
    for (qint64 block = 0; block < blocks; ++block) {
        QVERIFY2(waitForDecoders({&looking, &held}), "a decoder hangs");
        if (block >= chainSentFrom && block <= chainSentUntil && block % 10 == 0) {
            for (Rig* rig : {&looking, &held})
                rig->mixer.post([rest](AirMixer* mixer) { mixer->setCues(0, 1, rest); });
        }
        for (Rig* rig : {&looking, &held}) {
            AirThreadWatch::watchThisThread();
            const PcmSource::Piece piece = rig->mixer.take(0, rig->block, blockFrames, 0);
            rig->mixer.heard((block + 1) * blockFrames);
            AirThreadWatch::stopWatchingThisThread();
            for (qint64 f = 0; f < piece.frames; ++f)
                rig->left.push_back(rig->block[size_t(2 * f)]);
        }
        titles.mixed(block + 1);
        if (block % 2 == 1)
            looking.collect();
    }
    const AirThreadWatch::Counts counts = AirThreadWatch::counts();
    titles.finish(blocks);
    looking.collect();
    std::vector<AirReport> lookingReports;
    for (const Rig::Heard& heard : std::as_const(looking.reports))
        lookingReports.push_back(heard.report);
    std::vector<AirReport> heldReports;
    QCOMPARE(int(held.mixer.takeReports(heldReports)), 0);
    qInfo("the air made %zu reports in a minute; the held window got %zu of them; on the air's calls: %s",
          lookingReports.size(), heldReports.size(), qPrintable(countsText(counts)));
    if (counts.allocations + counts.frees > 0)
        AirThreadWatch::printWhereCounted();
    QVERIFY(heldReports.size() < lookingReports.size());  // the room filled up and was thinned
    QCOMPARE(counts.allocations, 0);
    QCOMPARE(counts.frees, 0);

    // Every title ran, in order, in both runs (the last ones now).
    for (std::size_t rig = 0; rig < 2; ++rig) {
        (rig == 0 ? looking : held).mixer.runCommands();
        QCOMPARE(titles.ran(rig).count, titles.posted());
        QVERIFY(titles.ran(rig).inOrder);
    }

    // The same was heard: the window's absence changes nothing on air.
    QCOMPARE(held.left.size(), looking.left.size());
    QVERIFY2(held.left == looking.left, "the held window changed the mix");

    // The minute as the decks hear of it.
    QStringList kinds;
    for (const QString& change : stateChanges(heldReports))
        kinds << change.section(QLatin1Char(' '), 0, 2);
    QCOMPARE(kinds, (QStringList{QStringLiteral("StartedAtMark lane 2"), QStringLiteral("Ended lane 2"),
                                 QStringLiteral("CueTaken lane 1"), QStringLiteral("StoppedAtSilence lane 0"),
                                 QStringLiteral("CueTaken lane 0"), QStringLiteral("StoppedAtSilence lane 1"),
                                 QStringLiteral("CueTaken lane 0"), QStringLiteral("Ended lane 0")}));
    QCOMPARE(stateChanges(heldReports), stateChanges(lookingReports));
    const QStringList heldNotAudio = describedWithout(heldReports, ReportRole::Audio);
    QCOMPARE(notASubsequence(mustArrive(lookingReports), heldNotAudio), QString());
    QCOMPARE(notASubsequence(heldNotAudio, describedWithout(lookingReports, ReportRole::Audio)), QString());

    // The buffers: all those whose audio the taps still hold, and only
    // those (the others were thinned, or the window would skip them).
    QStringList stillHeld;
    for (const AirReport& report : lookingReports) {
        if (report.kind == AirReport::Kind::Buffer && held.mixer.laneAudio(report).isValid())
            stillHeld << described(report);
    }
    QStringList heldBuffers;
    for (const AirReport& report : heldReports) {
        if (report.kind == AirReport::Kind::Buffer && held.mixer.laneAudio(report).isValid())
            heldBuffers << described(report);
    }
    QVERIFY(stillHeld.size() > 1000);
    QCOMPARE(heldBuffers, stillHeld);
}

// A player's output (the relay's, a cart's) reports the same way: a minute
// of its reports while its reader is away (the GUI thread held), with a
// stall and a seek on the way and the end last, leaves the output thread
// without an allocation, and the reader then gets every state change in
// order, the last position before each and the audio the ring still holds
// - as one that read every 20 ms got them.
void ReportQueueTest::aPlayersOutputAllocatesNothingWhileItsReaderIsAway()
{
    constexpr int outputRate = 48000;
    constexpr int channels = 2;
    constexpr qint64 framesPerTick = outputRate / 100;
    std::vector<float> samples(size_t(framesPerTick * channels));

    OutputReports reading;
    OutputReports away;
    std::vector<OutputReports::Report> readReports;
    std::vector<OutputReports::Report> taken;
    AirThreadWatch::reset();
    quint64 serial = 1;
    qint64 frame = 0;
    for (int tick = 0; tick < 6000; ++tick) {
        // A stall from 15.0 s to 15.6 s; a seek to 40 s at 30 s.
        const bool stalled = tick >= 1500 && tick < 1560;
        if (tick == 3000) {
            serial = 2;
            frame = 40 * outputRate;
        }
        for (qint64 f = 0; f < framesPerTick; ++f)
            samples[size_t(f * channels)] = samples[size_t(f * channels + 1)] = float(frame + f);
        for (OutputReports* reports : {&reading, &away}) {
            AirThreadWatch::watchThisThread(AirThreadWatch::Group::PlayerOutput);
            if (tick == 1500 || tick == 1560)
                reports->stalled(serial, stalled);
            if (!stalled)
                reports->played(serial, samples.data(), framesPerTick, frame, outputRate, channels);
            if (tick % 10 == 0)
                reports->position(serial, frame * 1000 / outputRate);
            if (tick == 5999)
                reports->ended(serial);
            AirThreadWatch::stopWatchingThisThread();
        }
        if (!stalled)
            frame += framesPerTick;
        if (tick % 2 == 1) {
            QCOMPARE(int(reading.takeAll(taken)), 0);
            readReports.insert(readReports.end(), taken.begin(), taken.end());
        }
    }
    const AirThreadWatch::Counts counts = AirThreadWatch::counts(AirThreadWatch::Group::PlayerOutput);
    std::vector<OutputReports::Report> awayReports;
    QCOMPARE(int(away.takeAll(awayReports)), 0);
    qInfo("the output made %zu reports in a minute; the reader away got %zu of them; on the output's calls: %s",
          readReports.size(), awayReports.size(), qPrintable(countsText(counts)));
    if (counts.allocations + counts.frees > 0)
        AirThreadWatch::printWhereCounted();
    QVERIFY(awayReports.size() < readReports.size());  // the room filled up and was thinned
    QCOMPARE(counts.allocations, 0);
    QCOMPARE(counts.frees, 0);

    QCOMPARE(stateChanges(awayReports),
             (QStringList{QStringLiteral("Stalled serial 1 1"), QStringLiteral("Stalled serial 1 0"),
                          QStringLiteral("Ended serial 2")}));
    const QStringList awayNotAudio = describedWithout(awayReports, ReportRole::Audio);
    QCOMPARE(notASubsequence(mustArrive(readReports), awayNotAudio), QString());
    QCOMPARE(notASubsequence(awayNotAudio, describedWithout(readReports, ReportRole::Audio)), QString());

    // The audio: all the ring still holds, each piece the one played.
    QStringList stillHeld;
    for (const OutputReports::Report& report : readReports) {
        if (report.kind == OutputReports::Report::Kind::Played && away.audioOf(report).isValid())
            stillHeld << described(report);
    }
    QStringList awayAudio;
    for (const OutputReports::Report& report : awayReports) {
        const QAudioBuffer audio = away.audioOf(report);
        if (!audio.isValid())
            continue;
        awayAudio << described(report);
        QCOMPARE(audio.constData<float>()[0], float(report.startFrame));
    }
    QVERIFY(stillHeld.size() > 100);
    QCOMPARE(awayAudio, stillHeld);
}

OV_TEST_MAIN(ReportQueueTest)
#include "tst_reportqueue.moc"
