#include "PlaylistModel.h"
#include "TestMain.h"
#include "playlists/StopMarkDelegate.h"

#include <QImage>
#include <QTableView>

namespace {

const QColor stopMarkColour(150, 110, 40);

Track fileRow(const QString& title)
{
    Track track;
    track.filePath = QStringLiteral("/m/") + title + QStringLiteral(".mp3");
    track.title = title;
    return track;
}

// How many pixels of the area have the colour.
int pixelsOf(const QImage& image, const QRect& area, const QColor& colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixelColor(x, y).rgb() == colour.rgb())
                ++count;
        }
    }
    return count;
}

}  // namespace

// The STOP column's mark is drawn by the program, so it shows on a machine
// whose fonts have no sign U+23F9 (a stock Debian with only DejaVu).
class StopMarkDelegateTest : public QObject
{
    Q_OBJECT

private slots:
    void theMarkIsDrawnOnEveryRowThatHasOne();
};

void StopMarkDelegateTest::theMarkIsDrawnOnEveryRowThatHasOne()
{
    PlaylistModel model;
    model.appendTrack(fileRow(QStringLiteral("a")));
    model.appendTrack(Track::commandRow(QStringLiteral("stop")));
    model.appendTrack(fileRow(QStringLiteral("b")));
    QCOMPARE(model.index(0, PlaylistModel::StopColumn).data().toString(), QStringLiteral("\u23F9"));

    QTableView view;
    view.setModel(&model);
    view.setItemDelegateForColumn(PlaylistModel::StopColumn, new StopMarkDelegate(&view));
    view.setColumnWidth(PlaylistModel::StopColumn, 24);
    view.resize(700, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QImage image = view.viewport()->grab().toImage();

    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, PlaylistModel::StopColumn);
        const QRect cell = view.visualRect(index);
        const QRect mark = StopMarkDelegate::markIn(cell, view.fontMetrics());
        QVERIFY2(mark.width() >= 7 && cell.contains(mark), qPrintable(QStringLiteral("row %1").arg(row)));
        const int painted = pixelsOf(image, cell, stopMarkColour);
        if (index.data().toString().isEmpty()) {
            QCOMPARE(painted, 0);  // a command row has no mark
            continue;
        }
        // A filled square: its inside (clear of the rounded corners) all of
        // the mark's colour.
        const QRect inside = mark.adjusted(2, 2, -2, -2);
        QCOMPARE(pixelsOf(image, inside, stopMarkColour), inside.width() * inside.height());
        QVERIFY(painted <= mark.width() * mark.height());
    }
}

OV_TEST_MAIN(StopMarkDelegateTest)
#include "tst_stopmarkdelegate.moc"
