#include "TestMain.h"
#include "display/VfdDisplay.h"

#include <QImage>
#include <QSignalSpy>

namespace {

// Whether a pixel is within a few steps of a colour on each channel (the
// panel paints antialiased).
bool near(QRgb pixel, const QColor& expected, int tolerance = 8)
{
    return std::abs(qRed(pixel) - expected.red()) <= tolerance
           && std::abs(qGreen(pixel) - expected.green()) <= tolerance
           && std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

QString describe(QRgb pixel)
{
    return QColor(pixel).name();
}

// Centre of meter segment i (0 at the bottom) of the left or right bar at
// the default size 940 x 132: meter box (847, 10, 84, 110), bars 38 wide.
QPoint meterSegmentCentre(int segment, bool right)
{
    const double base = 10 + 110 - 13;
    const double pitch = (base - 25) / 18;
    const double top = base - (segment + 1) * pitch;
    const double x = (right ? 847 + 38 + 8 : 847) + 19;
    return QPoint(int(x), int(top + (pitch - 1.5) / 2));
}

const QColor unlitMeter(0x22, 0x1E, 0x14);
const QColor green(0x46, 0xD2, 0x78);
const QColor amber(0xFF, 0x9E, 0x1E);
const QColor red(0xEB, 0x42, 0x34);
const QColor unlitSegment(0x3C, 0x20, 0x06);

// The smallest rectangle holding every pixel in which two images differ.
QRect differingPixels(const QImage& a, const QImage& b)
{
    QRect area;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                area |= QRect(x, y, 1, 1);
        }
    }
    return area;
}

}  // namespace

class VfdDisplayTest : public QObject
{
    Q_OBJECT

private slots:
    void startsEmpty();
    void clock_data();
    void clock();
    void weatherAndItemTexts();
    void progress_data();
    void progress();
    void meterLevelsAreClampedAndPeaksHold();
    void litSegments_data();
    void litSegments();
    void simulatedMetersMoveOnlyWhilePlaying();
    void realMetersLetOnlyThePeaksFall();
    void paintsMetersInTheirColours();
    void paintsTheProgressBarOnlyWhilePlaying();
    void paintsTheClockDigits();
    void captionsLeaveAGapBeforeTheTexts();
    void itemTextsKeepToTheirOwnLine_data();
    void itemTextsKeepToTheirOwnLine();
};

void VfdDisplayTest::startsEmpty()
{
    VfdDisplay display;
    QCOMPARE(display.sizeHint(), QSize(940, 132));
    QCOMPARE(display.minimumHeight(), 132);
    QCOMPARE(display.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(display.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(display.timeText(), QStringLiteral("0:00:00"));
    QCOMPARE(display.weatherConditions(), QStringLiteral("--"));
    QCOMPARE(display.nowPlayingText(), QStringLiteral("-"));
    QCOMPARE(display.elapsedText(), QStringLiteral("00:00"));
    QCOMPARE(display.remainingText(), QStringLiteral("-00:00"));
    QVERIFY(!display.isPlaying());
    QVERIFY(!display.useRealMeter());
}

void VfdDisplayTest::clock_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<bool>("clock24h");
    QTest::addColumn<QString>("expected");

    QTest::newRow("afternoon, 24 h") << QTime(15, 4, 5) << true << "15:04:05";
    QTest::newRow("afternoon, 12 h") << QTime(15, 4, 5) << false << "3:04:05";
    QTest::newRow("after midnight, 24 h") << QTime(0, 30, 0) << true << "0:30:00";
    QTest::newRow("after midnight, 12 h") << QTime(0, 30, 0) << false << "12:30:00";
    QTest::newRow("noon, 12 h") << QTime(12, 0, 9) << false << "12:00:09";
}

void VfdDisplayTest::clock()
{
    QFETCH(QTime, time);
    QFETCH(bool, clock24h);
    QFETCH(QString, expected);
    VfdDisplay display;
    display.setDateTime(QDateTime(QDate(2024, 3, 5), time), clock24h);
    QCOMPARE(display.timeText(), expected);
    // English names whatever the locale, upper case.
    QCOMPARE(display.dateText(), QStringLiteral("TUE 5 MAR 2024"));
}

void VfdDisplayTest::weatherAndItemTexts()
{
    VfdDisplay display;
    display.setWeather(QStringLiteral("Light rain"), QStringLiteral("12°C, wind 5 km/h"), QStringLiteral("Wien"));
    QCOMPARE(display.weatherConditions(), QStringLiteral("LIGHT RAIN"));
    QCOMPARE(display.weatherDetail(), QStringLiteral("12°C, WIND 5 KM/H"));
    QCOMPARE(display.weatherLocation(), QStringLiteral("WIEN"));

    // Item texts are stored as given.
    display.setJustPlayed(QStringLiteral("a - b"));
    display.setNowPlaying(QStringLiteral("Now - Here"));
    display.setNextUp(QString());
    QCOMPARE(display.justPlayedText(), QStringLiteral("a - b"));
    QCOMPARE(display.nowPlayingText(), QStringLiteral("Now - Here"));
    QCOMPARE(display.nextUpText(), QString());
}

void VfdDisplayTest::progress_data()
{
    QTest::addColumn<qlonglong>("position");
    QTest::addColumn<qlonglong>("duration");
    QTest::addColumn<double>("progress");
    QTest::addColumn<QString>("elapsed");
    QTest::addColumn<QString>("remaining");

    QTest::newRow("middle") << 83500LL << 200000LL << 0.4175 << "01:23" << "-01:56";
    QTest::newRow("no duration") << 5000LL << 0LL << 0.0 << "00:05" << "-00:00";
    QTest::newRow("negative position") << -3000LL << 10000LL << 0.0 << "00:00" << "-00:10";
    QTest::newRow("past the end") << 12000LL << 10000LL << 1.0 << "00:12" << "-00:00";
    QTest::newRow("over an hour") << 3660000LL << 4000000LL << 0.915 << "61:00" << "-05:40";
}

void VfdDisplayTest::progress()
{
    QFETCH(qlonglong, position);
    QFETCH(qlonglong, duration);
    QFETCH(double, progress);
    QFETCH(QString, elapsed);
    QFETCH(QString, remaining);
    VfdDisplay display;
    display.setProgress(position, duration);
    QVERIFY2(qFuzzyCompare(1.0 + display.progress(), 1.0 + progress), qPrintable(QString::number(display.progress())));
    QCOMPARE(display.elapsedText(), elapsed);
    QCOMPARE(display.remainingText(), remaining);
}

void VfdDisplayTest::meterLevelsAreClampedAndPeaksHold()
{
    VfdDisplay display;
    display.setMeterLevels(1.4, -0.2);
    QCOMPARE(display.levelLeft(), 1.0);
    QCOMPARE(display.levelRight(), 0.0);
    display.setMeterLevels(0.3, 0.6);
    QCOMPARE(display.peakLeft(), 1.0);  // peaks rise only
    QCOMPARE(display.peakRight(), 0.6);

    display.setUseRealMeter(true);
    display.setUseRealMeter(false);  // switching off also drops the levels
    QCOMPARE(display.levelLeft(), 0.0);
    QCOMPARE(display.levelRight(), 0.0);
}

void VfdDisplayTest::litSegments_data()
{
    QTest::addColumn<double>("level");
    QTest::addColumn<int>("lit");
    QTest::newRow("silence") << 0.0 << 0;
    QTest::newRow("half") << 0.5 << 9;
    QTest::newRow("rounds half up") << 2.5 / 18 << 3;
    QTest::newRow("just below a half step") << 2.49 / 18 << 2;
    QTest::newRow("full") << 1.0 << 18;
    QTest::newRow("over full") << 1.7 << 18;
}

void VfdDisplayTest::litSegments()
{
    QFETCH(double, level);
    QFETCH(int, lit);
    QCOMPARE(VfdDisplay::litSegments(level), lit);
}

void VfdDisplayTest::simulatedMetersMoveOnlyWhilePlaying()
{
    VfdDisplay display;
    display.setPlaying(true);
    double highest = 0.0;
    for (int i = 0; i < 60; ++i) {
        QVERIFY(display.stepMeters());  // repaints every step while playing
        highest = std::max({highest, display.levelLeft(), display.levelRight()});
        QVERIFY(display.levelLeft() >= 0.0 && display.levelLeft() <= 1.0);
        // A held peak falls by 0.012 a step unless the level passes it.
        QVERIFY(display.peakLeft() >= display.levelLeft() - 0.0121);
    }
    QVERIFY2(highest > 0.2, qPrintable(QString::number(highest)));

    // Stopped: the meters die away and the panel stops repainting itself.
    display.setPlaying(false);
    int steps = 0;
    while (display.stepMeters()) {
        ++steps;
        QVERIFY2(steps < 400, "the meters never settle");
    }
    QVERIFY(steps > 5);
    QVERIFY(display.levelLeft() <= 0.001 && display.peakLeft() <= 0.001);
    QVERIFY(display.levelRight() <= 0.001 && display.peakRight() <= 0.001);
}

void VfdDisplayTest::realMetersLetOnlyThePeaksFall()
{
    VfdDisplay display;
    display.setUseRealMeter(true);
    display.setPlaying(true);
    display.setMeterLevels(0.5, 0.25);
    QVERIFY(!display.stepMeters());  // the next level report repaints
    QCOMPARE(display.levelLeft(), 0.5);
    QCOMPARE(display.levelRight(), 0.25);
    QVERIFY(qFuzzyCompare(display.peakLeft(), 0.488));
    for (int i = 0; i < 100; ++i)
        display.stepMeters();
    QCOMPARE(display.peakLeft(), 0.0);
    QCOMPARE(display.levelLeft(), 0.5);

    // Silence reported (playback stopped): no report repaints any more, so
    // the held peaks repaint themselves as they fall, then the panel rests.
    display.setMeterLevels(0.9, 0.4);
    display.setMeterLevels(0.0, 0.0);
    int steps = 0;
    while (display.stepMeters()) {
        ++steps;
        QVERIFY2(steps < 200, "the peaks never settle");
    }
    QVERIFY2(steps > 50, qPrintable(QString::number(steps)));  // they fall, they are not cut
    QCOMPARE(display.peakLeft(), 0.0);
    QCOMPARE(display.peakRight(), 0.0);
    QVERIFY(!display.stepMeters());
}

void VfdDisplayTest::paintsMetersInTheirColours()
{
    VfdDisplay display;
    display.resize(940, 132);
    display.setUseRealMeter(true);
    display.setMeterLevels(0.5, 0.95);
    const QImage image = display.grab().toImage();
    QCOMPARE(image.size(), QSize(940, 132));

    // Left at 0.5: nine green segments, the tenth dark.
    for (const auto& [segment, colour] : {std::pair{0, green}, {8, green}, {9, unlitMeter}, {17, unlitMeter}}) {
        const QRgb pixel = image.pixel(meterSegmentCentre(segment, false));
        QVERIFY2(near(pixel, colour), qPrintable(QStringLiteral("left segment %1 is %2").arg(segment).arg(describe(pixel))));
    }
    // Right at 0.95: green up to 11, amber 12 to 15, red 16; 17 is dark.
    for (const auto& [segment, colour] : {std::pair{11, green}, {12, amber}, {15, amber}, {16, red}, {17, unlitMeter}}) {
        const QRgb pixel = image.pixel(meterSegmentCentre(segment, true));
        QVERIFY2(near(pixel, colour),
                 qPrintable(QStringLiteral("right segment %1 is %2").arg(segment).arg(describe(pixel))));
    }
    // The background between the panels is the dark gradient.
    QVERIFY(qRed(image.pixel(455, 66)) < 0x20 && qBlue(image.pixel(455, 66)) < 0x20);
}

void VfdDisplayTest::paintsTheProgressBarOnlyWhilePlaying()
{
    VfdDisplay display;
    display.resize(940, 132);
    display.setProgress(50000, 100000);
    // Bar top at yx - 8 = 84.96, 7 high; 17 segments of pitch 143 / 17 from x 571.
    const double pitch = 143.0 / 17;
    const auto segmentCentre = [pitch](int i) { return QPoint(int(571 + i * pitch + (pitch - 2) / 2), 88); };

    QImage image = display.grab().toImage();
    QVERIFY2(near(image.pixel(segmentCentre(0)), unlitSegment), qPrintable(describe(image.pixel(segmentCentre(0)))));

    display.setPlaying(true);
    image = display.grab().toImage();
    QVERIFY2(near(image.pixel(segmentCentre(0)), amber), qPrintable(describe(image.pixel(segmentCentre(0)))));
    QVERIFY(near(image.pixel(segmentCentre(8)), amber));     // 8 / 17 <= 0.5
    QVERIFY(near(image.pixel(segmentCentre(9)), unlitSegment));  // 9 / 17 > 0.5
    QVERIFY(near(image.pixel(segmentCentre(16)), unlitSegment));
}

void VfdDisplayTest::paintsTheClockDigits()
{
    VfdDisplay display;
    display.resize(940, 132);
    // "8:88:88" lights every segment; "1:11:11" only the right-hand ones.
    display.setDateTime(QDateTime(QDate(2024, 1, 1), QTime(8, 8, 8)), true);
    // Digit height 130 - 54 = 76, width 45.6: seven cells need 5 x 61.56 +
    // 2 x 36.48 = 380.8 > 224, so both shrink by 224 / 380.8.
    const double scale = 224 / (5 * 1.35 * 45.6 + 2 * 0.8 * 45.6);
    const double w = 45.6 * scale;
    const double h = 76 * scale;
    const double t = 0.17 * w;
    const QPoint topSegment(int(14 + w / 2), int(28 + t / 2));
    const QPoint upperLeft(int(14 + t / 2), int(28 + h / 4));
    QImage image = display.grab().toImage();
    QVERIFY2(near(image.pixel(topSegment), amber, 12), qPrintable(describe(image.pixel(topSegment))));
    QVERIFY2(near(image.pixel(upperLeft), amber, 12), qPrintable(describe(image.pixel(upperLeft))));

    display.setDateTime(QDateTime(QDate(2024, 1, 1), QTime(1, 11, 11)), true);
    image = display.grab().toImage();
    QVERIFY2(near(image.pixel(topSegment), unlitSegment, 12), qPrintable(describe(image.pixel(topSegment))));
    QVERIFY2(near(image.pixel(upperLeft), unlitSegment, 12), qPrintable(describe(image.pixel(upperLeft))));
}

// "NOW PLAYING", the widest caption, ends a clear gap before the title: the
// columns between its box (466 to 562) and the texts at 570 stay dark, in
// the widget's own font whatever its width.
void VfdDisplayTest::captionsLeaveAGapBeforeTheTexts()
{
    VfdDisplay display;
    display.resize(940, 132);
    display.setNowPlaying(QStringLiteral("WWW Title"));
    display.setJustPlayed(QStringLiteral("WWW Before"));
    display.setNextUp(QStringLiteral("WWW After"));
    const QImage image = display.grab().toImage();
    const auto lit = [&image](int x, int y) {
        const QRgb pixel = image.pixel(x, y);
        const QRgb background = image.pixel(464, y);
        return std::abs(qRed(pixel) - qRed(background)) + std::abs(qGreen(pixel) - qGreen(background))
                   + std::abs(qBlue(pixel) - qBlue(background))
               > 30;
    };
    int captionColumns = 0;
    int textColumns = 0;
    for (int x = 466; x < 640; ++x) {
        for (int y = 10; y < 120; ++y) {
            if (!lit(x, y))
                continue;
            QVERIFY2(x < 563 || x >= 569, qPrintable(QStringLiteral("lit at %1,%2").arg(x).arg(y)));
            ++(x < 563 ? captionColumns : textColumns);
            break;
        }
    }
    QVERIFY(captionColumns > 40);  // the captions are there
    QVERIFY(textColumns > 40);     // and so are the texts
}

namespace {

// The three item texts: how each is set and read back.
struct Item
{
    void (VfdDisplay::*set)(const QString&);
    QString (VfdDisplay::*get)() const;
};
const Item items[] = {{&VfdDisplay::setJustPlayed, &VfdDisplay::justPlayedText},
                      {&VfdDisplay::setNowPlaying, &VfdDisplay::nowPlayingText},
                      {&VfdDisplay::setNextUp, &VfdDisplay::nextUpText}};

}  // namespace

void VfdDisplayTest::itemTextsKeepToTheirOwnLine_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<QRect>("itemBand");
    QTest::addColumn<QString>("text");

    // At 940 x 132: text width bw = 261 from x 570; just played from y 8,
    // 33.04 high; now playing from 41.04, 31.92 high (the progress bar and
    // the times follow); next up from 92.96, 33.04 high. Each band has a
    // pixel more on every side for the glow and the antialiasing.
    const QRect bands[] = {QRect(569, 7, 263, 36), QRect(569, 40, 263, 35), QRect(569, 92, 263, 36)};
    const char* names[] = {"just played", "now playing", "next up"};
    const QString thirtyLines = QStringLiteral("Verse of a long title\n").repeated(30);
    const QString fiveLines = QStringLiteral("Artist\nWith\nA\nTitle\nOf five lines");
    const QString controls = QString::fromUtf16(u"Tab\there\r\nreturn\u2028separator\u2029paragraph\u000Bvertical");
    for (int item = 0; item < 3; ++item) {
        QTest::addRow("%s, thirty lines", names[item]) << item << bands[item] << thirtyLines;
        QTest::addRow("%s, five lines", names[item]) << item << bands[item] << fiveLines;
        QTest::addRow("%s, tabs and separators", names[item]) << item << bands[item] << controls;
    }
}

// A title of many lines is painted on one line in its own band, never over
// the captions, the progress bar or the items above and below; the panel
// keeps the text as it was given.
void VfdDisplayTest::itemTextsKeepToTheirOwnLine()
{
    QFETCH(int, item);
    QFETCH(QRect, itemBand);
    QFETCH(QString, text);

    VfdDisplay display;
    display.resize(940, 132);
    const QImage without = display.grab().toImage();
    (display.*items[item].set)(text);
    const QImage with = display.grab().toImage();

    const QRect painted = differingPixels(without, with);
    QVERIFY2(itemBand.contains(painted),
             qPrintable(QStringLiteral("painted at %1,%2, %3 x %4")
                            .arg(painted.x()).arg(painted.y()).arg(painted.width()).arg(painted.height())));
    QVERIFY(painted.width() > 100);  // the text is there
    QCOMPARE((display.*items[item].get)(), text);
}

OV_TEST_MAIN(VfdDisplayTest)
#include "tst_vfddisplay.moc"
