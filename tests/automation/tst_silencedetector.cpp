/*
 * Checks SilenceDetector through its public calls: tests feed it pairs of level and milliseconds
 * and look at the return value, the running count, the status text and the silenceDetected signal.
 * No clock is involved, because the duration passed to feed() is the only time the detector is
 * given, so ten seconds of silence take no real waiting. The settings tests go through QSettings
 * keys under "silence", which is state shared between test runs and therefore cleared before each
 * one.
 */
#include "SilenceDetector.h"
#include "TestMain.h"

#include <QSettings>
#include <QSignalSpy>

namespace {

// The timeout is set before anything is fed, since setting it restarts the count. The parent owns
// the detector; tests pass themselves, so these detectors live until the test object is destroyed,
// not just until the end of one test.
SilenceDetector* enabledDetector(QObject* parent, int timeoutSeconds = 10)
{
    auto* detector = new SilenceDetector(parent);
    detector->setEnabled(true);
    detector->setTimeoutSeconds(timeoutSeconds);
    return detector;
}

}  // namespace

class SilenceDetectorTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name: init() runs before every test function and again before
    // each data row, and a slot ending in _data supplies the rows for the slot without that
    // ending.
    void init();
    void defaultsAndLabels();
    void firesOncePerSilence();
    void levelsAroundTheThreshold_data();
    void levelsAroundTheThreshold();
    void countRestarts();
    void disabledDoesNothing();
    void statusTexts();
    void loadSettings_data();
    void loadSettings();
    void saveSettings();
};

void SilenceDetectorTest::init()
{
    // Removing the group drops all keys below it. Without this, the "timeout 0" row of
    // loadSettings would still find enabled = true left by the "all set" row.
    QSettings().remove(QStringLiteral("silence"));
}

void SilenceDetectorTest::defaultsAndLabels()
{
    const SilenceDetector detector;
    QVERIFY(!detector.isEnabled());
    QCOMPARE(detector.timeoutSeconds(), 10);
    QCOMPARE(detector.threshold(), 0.02);
    QCOMPARE(detector.action(), 0);
    QVERIFY(detector.extraPlaylist().isEmpty());
    QCOMPARE(detector.silentMs(), 0);

    QCOMPARE(SilenceDetector::actionLabel(0), QStringLiteral("Play the next track"));
    QCOMPARE(SilenceDetector::actionLabel(1), QStringLiteral("Repeat the current playlist"));
    QCOMPARE(SilenceDetector::actionLabel(2), QStringLiteral("Load an extra playlist"));
    QCOMPARE(SilenceDetector::actionLabel(-1), QStringLiteral("Play the next track"));
    QCOMPARE(SilenceDetector::actionLabel(3), QStringLiteral("Play the next track"));
    // Each pair is the index given and the action expected: 0 to 2 map to themselves, anything
    // outside falls back to 0.
    const QList<QPair<int, int>> fromIndex{{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}, {5, 0}};
    for (const auto& [value, action] : fromIndex)
        QCOMPARE(SilenceDetector::actionFromIndex(value), action);
}

void SilenceDetectorTest::firesOncePerSilence()
{
    SilenceDetector* detector = enabledDetector(this);
    // Not the default action, so the signal's argument checked below can't match by accident.
    detector->setAction(2);
    QSignalSpy spy(detector, &SilenceDetector::silenceDetected);

    // 39 feeds of 250 ms make 9750 ms, one feed short of the 10 s timeout.
    for (int feed = 1; feed <= 39; ++feed)
        QVERIFY(!detector->feed(0.0, 250));
    QCOMPARE(spy.size(), 0);
    QVERIFY(detector->feed(0.0, 250));  // the 40th: 10 s reached
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first().first().toInt(), 2);
    QCOMPARE(detector->statusText(), QStringLiteral("Silence: 10s / 10s"));

    for (int feed = 0; feed < 100; ++feed)
        QVERIFY(!detector->feed(0.0, 250));
    QCOMPARE(spy.size(), 1);
    // 10000 ms up to the signal plus 100 further feeds of 250 ms.
    QCOMPARE(detector->silentMs(), 35000);  // keeps growing after the signal

    // Sound ends this silence; the next one is counted from zero.
    QVERIFY(!detector->feed(0.5, 250));
    QCOMPARE(detector->silentMs(), 0);
    for (int feed = 1; feed <= 39; ++feed)
        QVERIFY(!detector->feed(0.0, 250));
    QVERIFY(detector->feed(0.0, 250));
    QCOMPARE(spy.size(), 2);
}

void SilenceDetectorTest::levelsAroundTheThreshold_data()
{
    QTest::addColumn<double>("threshold");
    QTest::addColumn<double>("level");
    QTest::addColumn<bool>("silence");

    QTest::newRow("equal to the threshold") << 0.02 << 0.02 << true;
    QTest::newRow("just above") << 0.02 << 0.0201 << false;
    QTest::newRow("threshold 0, level 0") << 0.0 << 0.0 << true;
    // The comparison has no tolerance: with threshold 0, even a level of 1e-9 counts as sound.
    QTest::newRow("threshold 0, tiny level") << 0.0 << 1e-9 << false;
    QTest::newRow("threshold 1, full scale") << 1.0 << 1.0 << true;
    // A broken meter reading is not a level at or below the threshold.
    QTest::newRow("NaN level") << 0.02 << qQNaN() << false;
    QTest::newRow("NaN level, threshold 1") << 1.0 << qQNaN() << false;
}

void SilenceDetectorTest::levelsAroundTheThreshold()
{
    QFETCH(double, threshold);
    QFETCH(double, level);
    QFETCH(bool, silence);

    // With a timeout of 1 s, the first 500 ms can never fire and the second reaches exactly 1000
    // ms. The second return value therefore tells whether the level was taken as silence.
    SilenceDetector* detector = enabledDetector(this, 1);
    detector->setThreshold(threshold);
    QVERIFY(!detector->feed(level, 500));
    QCOMPARE(detector->feed(level, 500), silence);
}

void SilenceDetectorTest::countRestarts()
{
    SilenceDetector* detector = enabledDetector(this);

    detector->feed(0.0, 3000);
    detector->feed(0.0, -5000);  // adds nothing, resets nothing
    QCOMPARE(detector->silentMs(), 3000);

    detector->setEnabled(true);  // unchanged: the count stays
    detector->setThreshold(0.5);
    QCOMPARE(detector->silentMs(), 3000);

    detector->setTimeoutSeconds(10);  // always restarts
    QCOMPARE(detector->silentMs(), 0);

    // This single feed passes the 10 s timeout and fires, so reset() has both a count and a fired
    // mark to clear. Otherwise the next feed returning true would prove nothing about the mark.
    detector->feed(0.0, 12000);
    detector->reset();
    QCOMPARE(detector->silentMs(), 0);
    QVERIFY(detector->feed(0.0, 10000));  // fired mark cleared too

    // Unlike the repeated setEnabled(true) above, this is a real change. The detector has just
    // fired, so firing again below shows that switching off and on clears the mark as well as the
    // count.
    detector->setEnabled(false);
    detector->setEnabled(true);
    QCOMPARE(detector->silentMs(), 0);
    QVERIFY(detector->feed(0.0, 10000));

    // Out-of-range values are clamped, not rejected: the timeout to 1..300 seconds, the threshold
    // to 0.0..1.0.
    detector->setTimeoutSeconds(0);
    QCOMPARE(detector->timeoutSeconds(), 1);
    detector->setTimeoutSeconds(1000);
    QCOMPARE(detector->timeoutSeconds(), 300);
    detector->setThreshold(1.5);
    QCOMPARE(detector->threshold(), 1.0);
    detector->setThreshold(-0.1);
    QCOMPARE(detector->threshold(), 0.0);
}

void SilenceDetectorTest::disabledDoesNothing()
{
    SilenceDetector detector;
    QSignalSpy spy(&detector, &SilenceDetector::silenceDetected);
    // 100 s of silence, ten times the default timeout, on a detector that was never enabled.
    for (int feed = 0; feed < 100; ++feed)
        QVERIFY(!detector.feed(0.0, 1000));
    QCOMPARE(spy.size(), 0);
    QCOMPARE(detector.silentMs(), 0);
    QCOMPARE(detector.statusText(), QStringLiteral("Silence detector: Disabled"));
}

void SilenceDetectorTest::statusTexts()
{
    SilenceDetector* detector = enabledDetector(this, 30);
    QCOMPARE(detector->statusText(), QStringLiteral("Silence detector: On (30s)"));
    // Seconds are cut off, not rounded: 999 ms still shows as 0s, and the 1001 ms that follow
    // bring the total to 2000 ms, shown as 2s.
    detector->feed(0.0, 999);
    QCOMPARE(detector->statusText(), QStringLiteral("Silence: 0s / 30s"));
    detector->feed(0.0, 1001);
    QCOMPARE(detector->statusText(), QStringLiteral("Silence: 2s / 30s"));
    // A level above the threshold zeroes the count, and with it the text returns from the progress
    // form to the idle one.
    detector->feed(0.9, 250);
    QCOMPARE(detector->statusText(), QStringLiteral("Silence detector: On (30s)"));
    detector->setEnabled(false);
    QCOMPARE(detector->statusText(), QStringLiteral("Silence detector: Disabled"));
}

void SilenceDetectorTest::loadSettings_data()
{
    // Keys in this map lack the "silence/" prefix, which the test adds. The other columns hold
    // what is expected after loading, so a key missing from the map expects its default.
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<double>("threshold");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("playlist");

    QTest::newRow("nothing stored") << QVariantMap() << false << 10 << 0.02 << 0 << "";
    QTest::newRow("all set") << QVariantMap{{"enabled", true},
                                            {"timeout", 45},
                                            {"threshold", 0.05},
                                            {"action", 2},
                                            {"playlist", "/lists/emergency.m3u"}}
                             << true << 45 << 0.05 << 2 << "/lists/emergency.m3u";
    QTest::newRow("timeout 0") << QVariantMap{{"timeout", 0}} << false << 1 << 0.02 << 0 << "";
    QTest::newRow("timeout 1000") << QVariantMap{{"timeout", 1000}} << false << 300 << 0.02 << 0 << "";
    // An unknown action becomes 0 rather than the nearest valid one, unlike timeout and threshold,
    // which are clamped.
    QTest::newRow("action 5") << QVariantMap{{"action", 5}} << false << 10 << 0.02 << 0 << "";
    QTest::newRow("action 1") << QVariantMap{{"action", 1}} << false << 10 << 0.02 << 1 << "";
    QTest::newRow("threshold above 1") << QVariantMap{{"threshold", 3.0}} << false << 10 << 1.0 << 0 << "";
    QTest::newRow("negative threshold") << QVariantMap{{"threshold", -0.5}} << false << 10 << 0.0 << 0 << "";
}

void SilenceDetectorTest::loadSettings()
{
    QFETCH(QVariantMap, stored);
    QFETCH(bool, enabled);
    QFETCH(int, timeout);
    QFETCH(double, threshold);
    QFETCH(int, action);
    QFETCH(QString, playlist);

    QSettings settings;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        settings.setValue("silence/" + it.key(), it.value());
    settings.sync();

    // The constructor reads nothing; create() loads.
    SilenceDetector plain;
    // The "all set" row gives this check its force: enabled = true and timeout = 45 are stored,
    // yet a plainly constructed detector still shows false and 10.
    QVERIFY(!plain.isEnabled());
    QCOMPARE(plain.timeoutSeconds(), 10);

    SilenceDetector* detector = SilenceDetector::create(this);
    QCOMPARE(detector->parent(), this);
    QCOMPARE(detector->isEnabled(), enabled);
    QCOMPARE(detector->timeoutSeconds(), timeout);
    QCOMPARE(detector->threshold(), threshold);
    QCOMPARE(detector->action(), action);
    QCOMPARE(detector->extraPlaylist(), playlist);

    // Loading again clears the count.
    detector->setEnabled(true);
    // Makes the count non-zero first. In the row where the timeout is clamped to 1 s this also
    // fires, and loading must still bring the count back to 0.
    detector->feed(0.0, 5000);
    detector->loadSettings();
    QCOMPARE(detector->silentMs(), 0);
}

void SilenceDetectorTest::saveSettings()
{
    // Every value set here differs from its default, so a key missed by either saving or loading
    // would show up as a default below.
    SilenceDetector detector;
    detector.setEnabled(true);
    detector.setTimeoutSeconds(25);
    detector.setThreshold(0.07);
    detector.setAction(1);
    detector.setExtraPlaylist("/lists/night.m3u8");
    detector.saveSettings();

    // A second object, so the values can only have come through the stored settings.
    SilenceDetector reloaded;
    reloaded.loadSettings();
    QVERIFY(reloaded.isEnabled());
    QCOMPARE(reloaded.timeoutSeconds(), 25);
    QCOMPARE(reloaded.threshold(), 0.07);
    QCOMPARE(reloaded.action(), 1);
    QCOMPARE(reloaded.extraPlaylist(), QStringLiteral("/lists/night.m3u8"));
}

OV_TEST_MAIN(SilenceDetectorTest)
#include "tst_silencedetector.moc"
