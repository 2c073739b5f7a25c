#include "AudioFixtures.h"
#include "DurationScanner.h"
#include "TestMain.h"

#include <QSignalSpy>

class DurationScannerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void nothingToScanFinishesAtOnce_data();
    void nothingToScanFinishesAtOnce();
    void reportsEveryPathInQueueOrder();
    void enqueueWhileBusyOnlyAppends();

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

OV_TEST_MAIN(DurationScannerTest)
#include "tst_durationscanner.moc"
