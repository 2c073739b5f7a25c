/*
 * Builds the about box, without entering its modal loop, and checks what it shows: label texts,
 * spacings, logo, links and its one button. Two helpers turn the box's layout into plain lists, so
 * a whole arrangement is compared at once. Further tests cover the text shown when the logo cannot
 * be loaded, and the logo's size in pixels at several screen ratios, given as data rows.
 */
#include "TestMain.h"
#include "dialogs/AboutDialog.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The texts of the box's labels, top to bottom, with "[logo]" for a picture.
QStringList labelTexts(const QDialog& dialog)
{
    QStringList texts;
    const QLayout* layout = dialog.layout();
    for (int i = 0; i < layout->count(); ++i) {
        // A spacer has no widget, and qobject_cast turns that null, like a widget of another kind,
        // into null, so both are skipped.
        const auto* label = qobject_cast<QLabel*>(layout->itemAt(i)->widget());
        if (!label)
            continue;
        texts << (label->pixmap().isNull() ? label->text() : QStringLiteral("[logo]"));
    }
    return texts;
}

// The spacings between the box's widgets, in order.
QList<int> spacings(const QDialog& dialog)
{
    QList<int> found;
    const QLayout* layout = dialog.layout();
    for (int i = 0; i < layout->count(); ++i) {
        // spacerItem() is null for a widget's entry, so the list holds just the explicit gaps; the
        // layout's uniform spacing is not among them.
        if (QSpacerItem* spacer = layout->itemAt(i)->spacerItem())
            found << spacer->sizeHint().height();
    }
    return found;
}

}  // namespace

class AboutDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void boxLayout();
    void withoutTheLogoTheNameShows();
    void theLogoIsSharpAtEveryPixelRatio_data();
    void theLogoIsSharpAtEveryPixelRatio();
};

void AboutDialogTest::boxLayout()
{
    AboutDialog about;
    QCOMPARE(about.windowTitle(), QStringLiteral("About Ondiravox"));
    auto* layout = qobject_cast<QVBoxLayout*>(about.layout());
    QVERIFY(layout);
    QCOMPARE(layout->contentsMargins(), QMargins(28, 22, 28, 18));
    QCOMPARE(layout->spacing(), 6);
    QCOMPARE(labelTexts(about),
             QStringList({"[logo]", "<b>Version 1.0.0</b>", "Radio automation and playout, part of the Pellmora suite.",
                          "Copyright \u00A9 Pellmora. All rights reserved.",
                          "<a href=\"https://www.pellmora.com/\">https://www.pellmora.com/</a><br>"
                          "<a href=\"https://www.pellmora.com/ondiravox/\">https://www.pellmora.com/ondiravox/</a>",
                          "<span style='color:palette(mid); font-size:small'>Uses FFmpeg under the LGPL v3. Its "
                          "licence and source details come with your system's ffmpeg package "
                          "(/usr/share/doc/ffmpeg).</span>"}));
    QCOMPARE(spacings(about), QList<int>({8, 10, 8, 8, 12}));
    // The mask tests the horizontal flag alone, so a label may carry a vertical flag beside it.
    for (const QLabel* label : about.findChildren<QLabel*>())
        QVERIFY2(label->alignment() & Qt::AlignHCenter, qPrintable(label->text()));
    const auto* links = about.findChild<QLabel*>(QStringLiteral("links"));
    QVERIFY(links->openExternalLinks());

    // The logo fits 400 x 70 and keeps its shape (the image is 936 x 153).
    const QPixmap logo = about.findChild<QLabel*>(QStringLiteral("logo"))->pixmap();
    QCOMPARE(logo.width(), 400);
    // Width is the tighter limit: 400 * 153 / 936 is 65 in whole numbers, under 70, so heights of
    // 64 to 66 pass whichever way the scaling rounds.
    QVERIFY(qAbs(logo.height() - 400 * 153 / 936) <= 1);

    const QList<QPushButton*> buttons = about.findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons.first()->text(), QStringLiteral("OK"));
    QVERIFY(buttons.first()->isDefault());
    QVERIFY(buttons.first()->minimumWidth() >= 80);
    // Shown first, so that the hidden state checked after the click is the button's doing.
    about.show();
    buttons.first()->click();
    QCOMPARE(about.result(), int(QDialog::Accepted));
    QVERIFY(!about.isVisible());
}

void AboutDialogTest::withoutTheLogoTheNameShows()
{
    AboutDialog about(nullptr, QStringLiteral(":/no-such-logo.png"));
    const auto* logo = about.findChild<QLabel*>(QStringLiteral("logo"));
    QVERIFY(logo->pixmap().isNull());
    QCOMPARE(logo->text(), QStringLiteral("Ondiravox"));
    // The name takes the logo's place as the first entry, and the version still follows it.
    QCOMPARE(labelTexts(about).mid(0, 2), QStringList({"Ondiravox", "<b>Version 1.0.0</b>"}));
}

void AboutDialogTest::theLogoIsSharpAtEveryPixelRatio_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<int>("pixelWidth");
    QTest::newRow("1") << 1.0 << 400;
    QTest::newRow("1.25") << 1.25 << 500;
    QTest::newRow("2") << 2.0 << 800;
}

// The ratio is passed in directly, so no screen of that ratio is needed. At 1.25 the picture is
// 500 pixels wide, its height may reach qRound(87.5) = 88, and 500 / 1.25 gives the 400 units seen
// on screen.
void AboutDialogTest::theLogoIsSharpAtEveryPixelRatio()
{
    QFETCH(qreal, ratio);
    QFETCH(int, pixelWidth);
    const QPixmap logo = AboutDialog::scaledLogo(QStringLiteral(":/logo.png"), ratio);
    // Drawn with as many pixels as the screen has, at the same size on screen.
    QCOMPARE(logo.devicePixelRatio(), ratio);
    QCOMPARE(logo.width(), pixelWidth);
    QVERIFY(logo.height() <= qRound(70 * ratio));
    QCOMPARE(logo.deviceIndependentSize().width(), 400.0);
    QVERIFY(AboutDialog::scaledLogo(QStringLiteral("/no/such/logo.png"), ratio).isNull());
}

OV_TEST_MAIN(AboutDialogTest)
#include "tst_aboutdialog.moc"
