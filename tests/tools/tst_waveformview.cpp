#include "TestMain.h"
#include "WaveformView.h"

#include <QImage>
#include <QSignalSpy>

namespace {

// A waveform of `columns` columns rising from -1 to +1 (column i spans
// [-v, v] with v = i / columns), lasting `durationMs`.
WaveformData ramp(int columns, qint64 durationMs)
{
    WaveformData data;
    for (int i = 0; i < columns; ++i) {
        const float v = float(i) / float(columns);
        data.peaks << WaveformPeak{-v, v};
    }
    data.durationMs = durationMs;
    return data;
}

const QColor columnColour(120, 200, 140);
const QColor background(24, 28, 34);

bool hasColourInColumn(const QImage& image, int x, const QColor& colour)
{
    for (int y = 0; y < image.height(); ++y) {
        if (image.pixelColor(x, y) == colour)
            return true;
    }
    return false;
}

// Pixels of a rectangle that are not the background (text is smoothed, so
// its pixels are blends of its colour).
int paintedPixels(const QImage& image, int fromX, int toX, int fromY, int toY)
{
    int count = 0;
    for (int x = std::max(fromX, 0); x < std::min(toX, image.width()); ++x) {
        for (int y = fromY; y < toY; ++y)
            count += image.pixelColor(x, y) != background ? 1 : 0;
    }
    return count;
}

// A quiet waveform: every column spans -0.1 .. 0.1.
WaveformData flat(int columns, qint64 durationMs)
{
    WaveformData data;
    data.peaks = QList<WaveformPeak>(columns, WaveformPeak{-0.1f, 0.1f});
    data.durationMs = durationMs;
    return data;
}

}  // namespace

class WaveformViewTest : public QObject
{
    Q_OBJECT

private slots:
    void gestures_data();
    void gestures();
    void anEmptyViewIgnoresTheMouse();
    void markersAndSelectionByTheProgram();
    void paintsColumnsMarkersAndPlayhead();
    void aMarkerNearTheRightEdgeIsLabelledOnItsLeft();
    void paintsTheEmptyText();
};

// 1000 pixels for 1000 ms: a pixel is a millisecond.
void WaveformViewTest::gestures_data()
{
    QTest::addColumn<int>("pressX");
    QTest::addColumn<int>("moveX");
    QTest::addColumn<int>("releaseX");
    QTest::addColumn<qint64>("clickedAt");  // -1: no click
    QTest::addColumn<qint64>("selStart");
    QTest::addColumn<qint64>("selEnd");

    QTest::newRow("39 ms apart is a click") << 100 << 120 << 139 << qint64(139) << qint64(0) << qint64(0);
    QTest::newRow("40 ms apart is a selection") << 100 << 120 << 140 << qint64(-1) << qint64(100) << qint64(140);
    QTest::newRow("backwards, ordered") << 800 << 500 << 300 << qint64(-1) << qint64(300) << qint64(800);
    QTest::newRow("beyond the left edge") << 500 << -50 << -50 << qint64(-1) << qint64(0) << qint64(500);
    QTest::newRow("beyond the right edge") << 500 << 1300 << 1200 << qint64(-1) << qint64(500) << qint64(1000);
    QTest::newRow("a click in place") << 250 << 250 << 250 << qint64(250) << qint64(0) << qint64(0);
}

void WaveformViewTest::gestures()
{
    QFETCH(int, pressX);
    QFETCH(int, moveX);
    QFETCH(int, releaseX);
    QFETCH(qint64, clickedAt);
    QFETCH(qint64, selStart);
    QFETCH(qint64, selEnd);

    WaveformView view;
    view.resize(1000, 110);
    view.setWaveform(ramp(200, 1000));
    view.setSelection(10, 20);  // replaced by the press
    QSignalSpy clicks(&view, &WaveformView::positionClicked);
    QSignalSpy selections(&view, &WaveformView::selectionChanged);

    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(pressX, 50));
    QCOMPARE(view.selectionStart(), qint64(pressX));
    QCOMPARE(view.selectionEnd(), qint64(pressX));
    QTest::mouseMove(&view, QPoint(moveX, 50));
    // Nothing is announced during the drag.
    QCOMPARE(clicks.size(), 0);
    QCOMPARE(selections.size(), 0);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(releaseX, 50));

    QCOMPARE(view.selectionStart(), selStart);
    QCOMPARE(view.selectionEnd(), selEnd);
    if (clickedAt >= 0) {
        QCOMPARE(clicks.size(), 1);
        QCOMPARE(clicks.first().first().toLongLong(), clickedAt);
        QCOMPARE(selections.size(), 0);
    } else {
        QCOMPARE(clicks.size(), 0);
        QCOMPARE(selections.size(), 1);
        QCOMPARE(selections.first().at(0).toLongLong(), selStart);
        QCOMPARE(selections.first().at(1).toLongLong(), selEnd);
    }
}

void WaveformViewTest::anEmptyViewIgnoresTheMouse()
{
    WaveformView view;
    view.resize(400, 100);
    QSignalSpy clicks(&view, &WaveformView::positionClicked);
    QSignalSpy selections(&view, &WaveformView::selectionChanged);
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(10, 50));
    QTest::mouseMove(&view, QPoint(300, 50));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(300, 50));
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(100, 50));
    QCOMPARE(clicks.size(), 0);
    QCOMPARE(selections.size(), 0);
    QCOMPARE(view.selectionEnd(), qint64(0));

    // After clear() a loaded view is empty again.
    view.setWaveform(ramp(10, 5000));
    view.clear();
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(100, 50));
    QCOMPARE(clicks.size(), 0);
}

void WaveformViewTest::markersAndSelectionByTheProgram()
{
    WaveformView view;
    QSignalSpy clicks(&view, &WaveformView::positionClicked);
    QSignalSpy selections(&view, &WaveformView::selectionChanged);

    view.setMarker("Intro", 5000, Qt::blue);
    view.setMarker("End", 9000, Qt::red);
    view.setMarker("Intro", 6000, Qt::green);  // moved and recoloured
    view.setMarker("Gone", 0, Qt::red);        // never added
    QCOMPARE(view.markers().keys(), (QStringList{"End", "Intro"}));
    QCOMPARE(view.markers().value("Intro"), (WaveformMarker{6000, QColor(Qt::green)}));
    view.setMarker("End", -5, Qt::red);
    QCOMPARE(view.markers().keys(), QStringList{"Intro"});

    // New data keeps the markers but drops the selection and the playhead.
    view.setSelection(900, 300);
    QCOMPARE(view.selectionStart(), qint64(300));
    QCOMPARE(view.selectionEnd(), qint64(900));
    view.setPlayhead(400);
    view.setWaveform(ramp(10, 20000));
    QCOMPARE(view.markers().size(), 1);
    QCOMPARE(view.selectionEnd(), qint64(0));
    QCOMPARE(view.playhead(), qint64(-1));

    view.setSelection(100, 200);
    view.clearSelection();
    QCOMPARE(view.selectionStart(), view.selectionEnd());
    view.clearMarkers();
    QVERIFY(view.markers().isEmpty());
    view.setMarker("Start", 10, Qt::red);
    view.clear();
    QVERIFY(view.markers().isEmpty());
    QVERIFY(!view.hasWaveform());
    QCOMPARE(view.durationMs(), qint64(0));
    QCOMPARE(clicks.size() + selections.size(), 0);
}

void WaveformViewTest::paintsColumnsMarkersAndPlayhead()
{
    WaveformView view;
    view.resize(400, 100);
    view.setWaveform(ramp(200, 40000));  // 100 ms a pixel, two columns a pixel
    view.setMarker("Start", 10000, QColor(120, 220, 140));
    view.setPlayhead(30000);
    const QImage image = view.grab().toImage();
    QCOMPARE(image.pixelColor(1, 1), background);

    // Column x shows peak x * 200 / 400: near the left edge the ramp is
    // flat, at the right it nearly fills the height (amplitude 48 of 50).
    const int mid = 50;
    QCOMPARE(image.pixelColor(399, mid - int(0.995f * 48.0f)), columnColour);
    QVERIFY(image.pixelColor(399, 1) != columnColour);
    QVERIFY(image.pixelColor(2, mid - 10) != columnColour);
    QCOMPARE(image.pixelColor(2, mid), columnColour);

    // The marker at 10 s is a 2-pixel line at x = 100; the playhead at 30 s
    // a 1-pixel white line at x = 300.
    QVERIFY(hasColourInColumn(image, 100, QColor(120, 220, 140)));
    QCOMPARE(image.pixelColor(300, 5), QColor(240, 240, 240));
    QVERIFY(image.pixelColor(302, 5) != QColor(240, 240, 240));
    // Its label starts right of the line, above the columns there.
    QVERIFY(paintedPixels(image, 103, 140, 0, 20) > 0);
    QCOMPARE(paintedPixels(image, 60, 98, 0, 20), 0);
}

void WaveformViewTest::aMarkerNearTheRightEdgeIsLabelledOnItsLeft()
{
    WaveformView view;
    view.resize(400, 100);
    view.setWaveform(flat(50, 40000));
    const QColor colour(240, 130, 200);
    view.setMarker("Voice ins", 39500, colour);  // x = 395
    view.setMarker("Intro", 20000, colour);      // x = 200, room on the right
    const QImage image = view.grab().toImage();
    QVERIFY(hasColourInColumn(image, 395, colour));
    QVERIFY(paintedPixels(image, 330, 392, 0, 20) > 0);
    QCOMPARE(paintedPixels(image, 398, 400, 0, 20), 0);
    QVERIFY(paintedPixels(image, 203, 240, 0, 20) > 0);
    QCOMPARE(paintedPixels(image, 150, 198, 0, 20), 0);
}

void WaveformViewTest::paintsTheEmptyText()
{
    WaveformView view;
    view.resize(300, 100);
    view.setMarker("Start", 1000, Qt::red);  // not painted without audio
    const QImage image = view.grab().toImage();
    QCOMPARE(image.pixelColor(0, 0), background);
    // Some text in the middle, no marker and no centre line.
    int textPixels = 0;
    for (int x = 0; x < 300; ++x) {
        for (int y = 30; y < 70; ++y)
            textPixels += image.pixelColor(x, y) != background ? 1 : 0;
    }
    QVERIFY(textPixels > 20);
    QCOMPARE(paintedPixels(image, 0, 300, 0, 25), 0);  // no marker line or label
    QCOMPARE(image.pixelColor(5, 50), background);     // no centre line
}

OV_TEST_MAIN(WaveformViewTest)
#include "tst_waveformview.moc"
