#include "AudioFixtures.h"
#include "DurationScanner.h"
#include "MediaLengthProbe.h"
#include "MessageCapture.h"
#include "TestMain.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counts the largest gap between the ticks of a 50 ms timer: the GUI
// thread's event loop turning, or not, while the scanner works.
class EventLoopWatch
{
public:
    EventLoopWatch()
    {
        m_sinceTick.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_largestGapMs = qMax(m_largestGapMs, m_sinceTick.restart());
        });
        m_timer.start(50);
    }
    qint64 largestGapMs() const { return qMax(m_largestGapMs, m_sinceTick.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_largestGapMs = 0;
};

// Frees whoever waits in a blocking open of a FIFO for reading, once a
// delay has passed: a reader stuck in the GUI thread would then show as a
// gap of that length instead of hanging the test. A scanner that never
// opens the FIFO leaves the writer nothing to do.
class FifoReleaser
{
public:
    FifoReleaser(const QString& fifo, int afterMs)
        : m_thread([this, path = QFile::encodeName(fifo), afterMs] {
              const auto start = std::chrono::steady_clock::now();
              while (!m_stop.load()) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
                  if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(afterMs))
                      continue;
                  const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);  // fails while nobody reads
                  if (fd >= 0)
                      ::close(fd);
              }
          })
    {
    }
    ~FifoReleaser()
    {
        m_stop.store(true);
        m_thread.join();
    }

private:
    std::atomic_bool m_stop{false};
    std::thread m_thread;
};

// What the process writes to standard error (file descriptor 2) from its
// start to finish().
class StandardErrorCapture
{
public:
    StandardErrorCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(2);
        ::dup2(m_file.handle(), 2);
    }
    ~StandardErrorCapture() { finish(); }
    QString finish()
    {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
            m_file.seek(0);
            m_text = QString::fromLocal8Bit(m_file.readAll());
        }
        return m_text;
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
    QString m_text;
};

}  // namespace

class DurationScannerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void nothingToScanFinishesAtOnce_data();
    void nothingToScanFinishesAtOnce();
    void reportsEveryPathInQueueOrder();
    void enqueueWhileBusyOnlyAppends();
    void enqueueFromResolvedKeepsTheFileInProgress();
    void fifoNamedLikeAudioNeverBlocksTheEventLoop();
    void namesThatLookLikeAddresses();
    void probeThatHangsIsGivenUp();
    void destroyedWhileAProbeHangs();
    void stuckProbesAreCapped();
    void ffmpegIsQuietOnlyWhereItProbes();

private:
    QString m_folder;
    QString m_twoSeconds;
    QString m_halfSecond;
};

void DurationScannerTest::initTestCase()
{
    m_folder = TestEnvironment::makeFolder(QStringLiteral("scanner"));
    m_twoSeconds = AudioFixtures::tone(m_folder + QStringLiteral("/two.mp3"), 440, 2.0);
    m_halfSecond = AudioFixtures::tone(m_folder + QStringLiteral("/half.flac"), 440, 0.5);
    QVERIFY(!m_twoSeconds.isEmpty() && !m_halfSecond.isEmpty());
}

void DurationScannerTest::nothingToScanFinishesAtOnce_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::newRow("empty list") << QStringList();
    QTest::newRow("empty paths only") << QStringList{QString(), QString()};
}

void DurationScannerTest::nothingToScanFinishesAtOnce()
{
    QFETCH(QStringList, paths);
    DurationScanner scanner;
    QSignalSpy finished(&scanner, &DurationScanner::finished);
    QSignalSpy resolved(&scanner, &DurationScanner::resolved);
    scanner.enqueue(paths);
    QCOMPARE(finished.count(), 1);  // inside the call
    QTest::qWait(50);
    QCOMPARE(resolved.count(), 0);
}

void DurationScannerTest::reportsEveryPathInQueueOrder()
{
    const QString missing = m_folder + QStringLiteral("/missing.mp3");
    const QString junk = AudioFixtures::corrupt(m_folder + QStringLiteral("/junk.mp3"));
    DurationScanner scanner;
    QStringList events;
    connect(&scanner, &DurationScanner::resolved, this,
            [&](const QString& path, qlonglong ms) { events << QStringLiteral("%1=%2").arg(path).arg(ms / 100); });
    connect(&scanner, &DurationScanner::finished, this, [&] { events << QStringLiteral("finished"); });

    // Unreadable files are answered with 0, never skipped, and a path queued
    // twice is answered twice.
    scanner.enqueue({m_twoSeconds, missing, QString(), junk, m_halfSecond, m_twoSeconds});
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 6, 4 * DurationScanner::giveUpMs);
    QCOMPARE(events, (QStringList{m_twoSeconds + QStringLiteral("=20"), missing + QStringLiteral("=0"),
                                  junk + QStringLiteral("=0"), m_halfSecond + QStringLiteral("=5"),
                                  m_twoSeconds + QStringLiteral("=20"), QStringLiteral("finished")}));
}

void DurationScannerTest::enqueueWhileBusyOnlyAppends()
{
    DurationScanner scanner;
    QSignalSpy resolved(&scanner, &DurationScanner::resolved);
    QSignalSpy finished(&scanner, &DurationScanner::finished);
    // The back-end may answer inside the first call already; either way the
    // second call only appends, and the queue drains once.
    scanner.enqueue({m_twoSeconds});
    scanner.enqueue({m_halfSecond});
    QCOMPARE(finished.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 3 * DurationScanner::giveUpMs);
    QCOMPARE(resolved.count(), 2);
    QCOMPARE(resolved.at(0).at(0).toString(), m_twoSeconds);
    QCOMPARE(resolved.at(1).at(0).toString(), m_halfSecond);
    QVERIFY(resolved.at(1).at(1).toLongLong() > 0);
}

void DurationScannerTest::enqueueFromResolvedKeepsTheFileInProgress()
{
    DurationScanner scanner;
    QStringList events;
    bool inGuiThread = true;
    connect(&scanner, &DurationScanner::resolved, this, [&](const QString& path, qlonglong ms) {
        inGuiThread = inGuiThread && QThread::currentThread() == thread();
        events << QStringLiteral("%1=%2").arg(path).arg(ms / 100);
        if (events.size() == 1)
            scanner.enqueue({m_twoSeconds});  // while the next file waits to start
    });
    connect(&scanner, &DurationScanner::finished, this, [&] { events << QStringLiteral("finished"); });

    scanner.enqueue({m_halfSecond, m_twoSeconds});
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("finished")), 4 * DurationScanner::giveUpMs);
    QTest::qWait(200);  // a second `finished` would come from the event loop
    QCOMPARE(events, (QStringList{m_halfSecond + QStringLiteral("=5"), m_twoSeconds + QStringLiteral("=20"),
                                  m_twoSeconds + QStringLiteral("=20"), QStringLiteral("finished")}));
    QVERIFY(inGuiThread);
}

// Opening a FIFO for reading waits for a writer; a scanner that did that in
// the GUI thread would freeze the program (and its own give-up timer).
void DurationScannerTest::fifoNamedLikeAudioNeverBlocksTheEventLoop()
{
    const QString fifo = m_folder + QStringLiteral("/pipe.mp3");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    constexpr int releaseAfterMs = 5000;
    const FifoReleaser releaser(fifo, releaseAfterMs);

    DurationScanner scanner;
    QSignalSpy resolved(&scanner, &DurationScanner::resolved);
    QSignalSpy finished(&scanner, &DurationScanner::finished);
    const EventLoopWatch watch;
    scanner.enqueue({fifo, m_halfSecond});
    QVERIFY(finished.wait(3 * DurationScanner::giveUpMs));

    QVERIFY2(watch.largestGapMs() < releaseAfterMs / 2,
             qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(watch.largestGapMs())));
    QCOMPARE(resolved.size(), 2);
    QCOMPARE(resolved.at(0), (QList<QVariant>{fifo, 0}));
    QCOMPARE(resolved.at(1).at(0).toString(), m_halfSecond);
    QVERIFY(resolved.at(1).at(1).toLongLong() > 0);
}

// File names are names: a colon, hash, question mark or percent sign in
// them never makes FFmpeg read them as a protocol or a URL.
void DurationScannerTest::namesThatLookLikeAddresses()
{
    const QString odd = AudioFixtures::tone(m_folder + QStringLiteral("/http: #1 ?50%.flac"), 440, 0.5);
    const QString relativeFolder = TestEnvironment::makeFolder(QStringLiteral("relative"));
    const QString pipeLike = AudioFixtures::tone(relativeFolder + QStringLiteral("/pipe:one.flac"), 440, 0.5);
    QVERIFY(!odd.isEmpty() && !pipeLike.isEmpty());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(relativeFolder));

    DurationScanner scanner;
    QSignalSpy resolved(&scanner, &DurationScanner::resolved);
    QSignalSpy finished(&scanner, &DurationScanner::finished);
    scanner.enqueue({odd, QStringLiteral("pipe:one.flac")});
    const bool done = finished.wait(3 * DurationScanner::giveUpMs);
    QDir::setCurrent(previous);
    QVERIFY(done);
    QCOMPARE(resolved.size(), 2);
    QCOMPARE(resolved.at(0).at(1).toLongLong() / 100, 5);
    QCOMPARE(resolved.at(1).at(1).toLongLong() / 100, 5);
}

// A file on a stalled share: the probe does not come back. The scanner
// answers 0 after the give-up, tells the worker to stop, ignores its late
// answer and goes on with the next file on a worker of its own.
void DurationScannerTest::probeThatHangsIsGivenUp()
{
    std::atomic_bool hangingProbeStopped{false};
    DurationScanner scanner([&](const QString& path, const std::atomic_bool& abort) -> qint64 {
        if (path != QStringLiteral("/share/stalled.mp3"))
            return 1234;
        while (!abort.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        hangingProbeStopped.store(true);
        return 99999;  // too late: the file was already answered
    });
    QSignalSpy resolved(&scanner, &DurationScanner::resolved);
    QSignalSpy finished(&scanner, &DurationScanner::finished);
    const EventLoopWatch watch;
    QElapsedTimer elapsed;
    elapsed.start();

    scanner.enqueue({QStringLiteral("/share/stalled.mp3"), QStringLiteral("/music/next.mp3")});
    QVERIFY(finished.wait(3 * DurationScanner::giveUpMs));
    QVERIFY(elapsed.elapsed() >= DurationScanner::giveUpMs * 9 / 10);  // a coarse timer may fire 5% early
    QCOMPARE(resolved.size(), 2);
    QCOMPARE(resolved.at(0), (QList<QVariant>{QStringLiteral("/share/stalled.mp3"), 0}));
    QCOMPARE(resolved.at(1), (QList<QVariant>{QStringLiteral("/music/next.mp3"), 1234}));
    QTRY_VERIFY(hangingProbeStopped.load());
    QTest::qWait(100);
    QCOMPARE(resolved.size(), 2);
    QCOMPARE(finished.size(), 1);
    QVERIFY(watch.largestGapMs() < DurationScanner::giveUpMs / 2);
}

void DurationScannerTest::destroyedWhileAProbeHangs()
{
    std::atomic_bool probeStarted{false};
    std::atomic_bool probeStopped{false};
    auto* scanner = new DurationScanner([&](const QString&, const std::atomic_bool& abort) -> qint64 {
        probeStarted.store(true);
        while (!abort.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        probeStopped.store(true);
        return 5000;
    });
    QSignalSpy resolved(scanner, &DurationScanner::resolved);
    scanner->enqueue({QStringLiteral("/share/a.mp3"), QStringLiteral("/share/b.mp3")});
    QTRY_VERIFY(probeStarted.load());
    delete scanner;  // answers nothing more; the worker is told to stop and its answer goes nowhere
    QTRY_VERIFY(probeStopped.load());
    QTest::qWait(100);
    QCOMPARE(resolved.size(), 0);
}

// A stalled share where an open blocks for good and a stop request cannot
// free it. Each file left behind keeps a thread; once maxStuckProbes are out,
// files are answered 0 at once without a thread (one log line says why),
// until one of the stuck probes comes back.
void DurationScannerTest::stuckProbesAreCapped()
{
    struct Share
    {
        std::mutex mutex;
        std::condition_variable wake;
        int released = 0;
        std::atomic_int started{0};
        std::atomic_int returned{0};
    };
    const auto share = std::make_shared<Share>();
    const auto release = [share](int count) {
        const std::lock_guard lock(share->mutex);
        share->released += count;
        share->wake.notify_all();
    };
    DurationScanner scanner(
        [share](const QString& path, const std::atomic_bool&) -> qint64 {
            ++share->started;
            if (!path.startsWith(QStringLiteral("/stalled/")))
                return 1234;
            std::unique_lock lock(share->mutex);
            share->wake.wait(lock, [&] { return share->released > 0; });
            --share->released;
            ++share->returned;
            return 5000;
        },
        nullptr, 100);
    const MessageCapture log;
    const auto stuckLines = [&] { return log.messages().filter(QStringLiteral("Duration scan: ")); };
    QSignalSpy resolved(&scanner, &DurationScanner::resolved);
    const auto answers = [&] {
        QStringList list;
        for (const QList<QVariant>& answer : std::as_const(resolved))
            list << QStringLiteral("%1=%2").arg(answer.at(0).toString()).arg(answer.at(1).toLongLong());
        return list;
    };

    QStringList paths;
    for (int i = 1; i <= DurationScanner::maxStuckProbes; ++i)
        paths << QStringLiteral("/stalled/%1.mp3").arg(i);
    scanner.enqueue(paths + QStringList{"/music/a.mp3", "/music/b.mp3"});
    QTRY_COMPARE_WITH_TIMEOUT(resolved.size(), paths.size() + 2, 20000);
    QCOMPARE(answers().mid(paths.size()), QStringList({"/music/a.mp3=0", "/music/b.mp3=0"}));
    QCOMPARE(share->started.load(), DurationScanner::maxStuckProbes);
    QCOMPARE(stuckLines().size(), 1);

    // One comes back (late, so its answer counts for nothing): files are
    // probed again.
    // Its thread leaves the count right after it returns, which a busy
    // machine may put off: a file queued before then is still answered 0
    // at once, without another log line; one queued after is probed.
    release(1);
    QTRY_COMPARE(share->returned.load(), 1);
    const QString probed = QStringLiteral("/music/c.mp3=1234");
    QString answer;
    for (int attempt = 0; attempt < 100 && answer != probed; ++attempt) {
        QTest::qWait(100);
        const qsizetype before = resolved.size();
        scanner.enqueue({"/music/c.mp3"});
        QTRY_COMPARE(resolved.size(), before + 1);
        answer = answers().last();
        QVERIFY2(answer == probed || answer == QStringLiteral("/music/c.mp3=0"), qPrintable(answer));
    }
    QCOMPARE(answer, probed);
    QCOMPARE(stuckLines().size(), 1);

    release(DurationScanner::maxStuckProbes);
    QTRY_COMPARE(share->returned.load(), DurationScanner::maxStuckProbes);
}

// The probe keeps FFmpeg's complaints about a file off standard error, and
// only its own: FFmpeg's level stays as it was, and a line another FFmpeg
// user writes meanwhile still goes out.
void DurationScannerTest::ffmpegIsQuietOnlyWhereItProbes()
{
    // A raw AAC stream has no length in its header: FFmpeg warns that it
    // estimates one.
    const QString estimated = AudioFixtures::tone(m_folder + QStringLiteral("/raw.aac"), 440, 1.0);
    QVERIFY(!estimated.isEmpty());
    const int level = av_log_get_level();
    QVERIFY(level >= AV_LOG_WARNING);

    StandardErrorCapture captured;
    const std::atomic_bool abort{false};
    const qint64 ms = MediaLengthProbe::lengthMs(estimated, abort);
    av_log(nullptr, AV_LOG_ERROR, "a line of another FFmpeg user\n");
    std::thread([] { av_log(nullptr, AV_LOG_WARNING, "a line from another thread\n"); }).join();
    const QString text = captured.finish();

    QVERIFY(ms > 500);
    QCOMPARE(av_log_get_level(), level);
    QCOMPARE(text, QStringLiteral("a line of another FFmpeg user\na line from another thread\n"));
}

OV_TEST_MAIN(DurationScannerTest)
#include "tst_durationscanner.moc"
