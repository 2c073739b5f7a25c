#include "TestMain.h"
#include "dialogs/RenderDialog.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

class RenderDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void controlsAndTheirStartValues_data();
    void controlsAndTheirStartValues();
    void theBitrateAppliesToMp3Only();
    void progressAndStatus();
    void heldOpenWhileRendering();
};

void RenderDialogTest::controlsAndTheirStartValues_data()
{
    QTest::addColumn<bool>("mp3Available");
    QTest::addColumn<QStringList>("formats");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("bitrateEnabled");

    QTest::newRow("with an MP3 encoder") << true << QStringList{"MP3", "WAV (16-bit PCM)"} << "mp3" << true;
    QTest::newRow("without an MP3 encoder") << false << QStringList{"WAV (16-bit PCM)"} << "wav" << false;
}

void RenderDialogTest::controlsAndTheirStartValues()
{
    QFETCH(bool, mp3Available);
    QFETCH(QStringList, formats);
    QFETCH(QString, extension);
    QFETCH(bool, bitrateEnabled);

    RenderDialog dialog(mp3Available, 3000);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Render playlist"));
    QCOMPARE(dialog.minimumWidth(), 420);
    QVERIFY(dialog.findChild<QLabel*>()->text().startsWith(QLatin1String("Renders the playlist to a single audio file")));

    QStringList shown;
    QStringList data;
    for (int i = 0; i < dialog.formatCombo()->count(); ++i) {
        shown << dialog.formatCombo()->itemText(i);
        data << dialog.formatCombo()->itemData(i).toString();
    }
    QCOMPARE(shown, formats);
    QCOMPARE(data.last(), QStringLiteral("wav"));
    QCOMPARE(dialog.formatExtension(), extension);

    QStringList rates;
    for (int i = 0; i < dialog.bitrateCombo()->count(); ++i)
        rates << dialog.bitrateCombo()->itemText(i);
    QCOMPARE(rates, (QStringList{"128", "192", "256", "320"}));
    QCOMPARE(dialog.bitrateCombo()->currentText(), QStringLiteral("192"));
    QCOMPARE(dialog.bitrateKbps(), 192);
    QCOMPARE(dialog.bitrateCombo()->isEnabled(), bitrateEnabled);

    QSpinBox* crossfade = dialog.crossfadeSpin();
    QCOMPARE(crossfade->minimum(), 0);
    QCOMPARE(crossfade->maximum(), 20000);
    QCOMPARE(crossfade->singleStep(), 250);
    QCOMPARE(crossfade->suffix(), QStringLiteral(" ms"));
    QCOMPARE(dialog.crossfadeMs(), 3000);

    QCOMPARE(dialog.progressBar()->minimum(), 0);
    QCOMPARE(dialog.progressBar()->maximum(), 100);
    QVERIFY(dialog.statusLabel()->text().isEmpty());
    QCOMPARE(dialog.statusLabel()->styleSheet(), QStringLiteral("color:#666;"));
    QCOMPARE(dialog.renderButton()->text(), QStringLiteral("Render..."));
    QVERIFY(dialog.renderButton()->isDefault());
    QCOMPARE(dialog.closeButton()->text(), QStringLiteral("Close"));
}

void RenderDialogTest::theBitrateAppliesToMp3Only()
{
    RenderDialog dialog(true, 0);
    dialog.formatCombo()->setCurrentIndex(1);
    QCOMPARE(dialog.formatExtension(), QStringLiteral("wav"));
    QVERIFY(!dialog.bitrateCombo()->isEnabled());
    dialog.formatCombo()->setCurrentIndex(0);
    QVERIFY(dialog.bitrateCombo()->isEnabled());

    // The item data decides, letter case included.
    dialog.formatCombo()->setItemData(0, QStringLiteral("MP3"));
    dialog.onRenderFormatChanged();
    QVERIFY(!dialog.bitrateCombo()->isEnabled());
}

void RenderDialogTest::progressAndStatus()
{
    RenderDialog dialog(true, 0);
    dialog.onRenderProgress(40, QStringLiteral("Decoding Artist - Song"));
    QCOMPARE(dialog.progressBar()->value(), 40);
    QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("Decoding Artist - Song"));
    // A track whose tags hold line breaks is named on the same one line.
    const int lineHeight = dialog.statusLabel()->sizeHint().height();
    dialog.onRenderProgress(50, QStringLiteral("Decoding Art\nist - So\r\nng\u2028"));
    QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("Decoding Art ist - So  ng "));
    QCOMPARE(dialog.statusLabel()->sizeHint().height(), lineHeight);
    // One that looks like markup is no line break and no heading either.
    for (const QString& title : {QStringLiteral("A<br>B"), QStringLiteral("<h1>Big</h1>")}) {
        dialog.onRenderProgress(60, QStringLiteral("Decoding ") + title);
        QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("Decoding ") + title);
        QCOMPARE(dialog.statusLabel()->sizeHint().height(), lineHeight);
    }
    dialog.setStatus(QStringLiteral("Finished."));
    QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("Finished."));

    // A bit rate that is not a number counts as 0.
    dialog.bitrateCombo()->setEditable(true);
    dialog.bitrateCombo()->setEditText(QStringLiteral("fast"));
    QCOMPARE(dialog.bitrateKbps(), 0);
}

// The render runs inside the dialog's event loop: neither "Render..." nor
// "Close" nor Escape may act before it has ended.
void RenderDialogTest::heldOpenWhileRendering()
{
    RenderDialog dialog(true, 0);
    QSignalSpy requests(&dialog, &RenderDialog::renderRequested);
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    dialog.renderButton()->click();
    QCOMPARE(requests.size(), 1);

    dialog.setRendering(true);
    QVERIFY(!dialog.renderButton()->isEnabled());
    QVERIFY(!dialog.closeButton()->isEnabled());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.reject();
    QVERIFY(dialog.isVisible());
    QCOMPARE(finished.size(), 0);

    dialog.setRendering(false);
    QVERIFY(dialog.renderButton()->isEnabled());
    dialog.closeButton()->click();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(finished.size(), 1);
}

OV_TEST_MAIN(RenderDialogTest)
#include "tst_renderdialog.moc"
