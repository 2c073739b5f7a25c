// Titles, artists and file names come from outside the program, and Qt
// takes any text that looks like markup for rich text wherever a widget is
// left to decide. A tag or a file name such as "A<br>B", "<h1>Big" or
// "1 &lt; 2" is shown as written in the places that show such texts: never
// as a line break that makes a window grow, a heading, or the character an
// entity stands for.
#include "AudioFixtures.h"
#include "ElidedLabel.h"
#include "EventScheduler.h"
#include "LibraryTestDatabase.h"
#include "MainWindowTestAccess.h"
#include "ModalDriver.h"
#include "MusicLibrary.h"
#include "PlaylistModel.h"
#include "SchedulerWindow.h"
#include "SegueEditorDialog.h"
#include "TestMain.h"
#include "ToolActionsTestSupport.h"
#include "TrackToolDialog.h"
#include "carts/CartWall.h"
#include "dialogs/RenderDialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTextDocument>
#include <QToolTip>

using namespace ToolActionsTestSupport;

namespace {

// What one place showed, and in which format it showed it.
struct Shown
{
    QString text;
    Qt::TextFormat format = Qt::AutoText;
};

// What a reader sees of it: an automatic text that looks like markup is
// laid out as rich text.
QString seen(const Shown& shown)
{
    const bool rich =
        shown.format == Qt::RichText || (shown.format == Qt::AutoText && Qt::mightBeRichText(shown.text));
    if (!rich)
        return shown.text;
    QTextDocument document;
    document.setHtml(shown.text);
    return document.toPlainText();
}

Shown ofLabel(const QLabel* label)
{
    return {label->text(), label->textFormat()};
}

// The tooltip `widget` shows when the pointer rests on it.
Shown toolTipOf(QWidget* widget)
{
    const QPoint inside(2, 2);
    QHelpEvent rest(QEvent::ToolTip, inside, widget->mapToGlobal(inside));
    QApplication::sendEvent(widget, &rest);
    return {QToolTip::text(), Qt::AutoText};
}

// So long that every place elides it and names it whole in a tooltip.
const QString longTail = QStringLiteral(" and a title much longer than any label or box of the windows has room for");

}  // namespace

class TitlesAsWrittenTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void markupIsShownAsWritten_data();
    void markupIsShownAsWritten();

private:
    // Each shows `sample` in one place as the program does; `written` is the
    // text the place was given.
    Shown renderStatus(const QString& sample, QString& written);
    Shown renderDoneBox(const QString& sample, QString& written);
    Shown normaliseProgress(const QString& sample, QString& written);
    Shown titleLabelToolTip(const QString& sample, QString& written);
    Shown cartToolTip(const QString& sample, QString& written);
    Shown segueToolTip(const QString& sample, QString& written);
    Shown trackToolToolTip(const QString& sample, QString& written);
    Shown schedulerSummary(const QString& sample, QString& written);

    QString m_folder;
    QString m_tone;
};

void TitlesAsWrittenTest::initTestCase()
{
    m_folder = TestEnvironment::makeFolder(QStringLiteral("titles-as-written"));
    m_tone = AudioFixtures::tone(m_folder + QStringLiteral("/tone.wav"), 440, 0.5, 0.3);
    QVERIFY(!m_tone.isEmpty());
}

void TitlesAsWrittenTest::init()
{
    // The rows' names hold markup: the folders are counted instead.
    static int rows = 0;
    LibraryTestDatabase::startFresh(QStringLiteral("titles-as-written-%1").arg(++rows));
    QVERIFY(MusicLibrary::initialize());
    QSettings settings;
    settings.clear();
    // No sound in these tests: the engine finds no output it may use.
    settings.setValue(QStringLiteral("audio/outputDevice"), QStringLiteral("no such output"));
}

void TitlesAsWrittenTest::cleanup()
{
    QToolTip::hideText();
    ModalDriver::cancelPending();
}

void TitlesAsWrittenTest::markupIsShownAsWritten_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("sample");

    const QStringList places = {"render status",     "render done box", "normalise progress",
                                "title label tooltip", "cart tooltip",   "segue editor tooltip",
                                "track tool tooltip",  "scheduler summary"};
    // A line break, a heading (a file name holds no "/" to close it) and an
    // entity.
    const QStringList samples = {"A<br>B", "<h1>Big", "1 &lt; 2"};
    for (const QString& place : places) {
        for (const QString& sample : samples)
            QTest::addRow("%s, %s", qPrintable(place), qPrintable(sample)) << place << sample;
    }
}

void TitlesAsWrittenTest::markupIsShownAsWritten()
{
    QFETCH(QString, place);
    QFETCH(QString, sample);

    using Show = Shown (TitlesAsWrittenTest::*)(const QString&, QString&);
    const QHash<QString, Show> shows = {
        {"render status", &TitlesAsWrittenTest::renderStatus},
        {"render done box", &TitlesAsWrittenTest::renderDoneBox},
        {"normalise progress", &TitlesAsWrittenTest::normaliseProgress},
        {"title label tooltip", &TitlesAsWrittenTest::titleLabelToolTip},
        {"cart tooltip", &TitlesAsWrittenTest::cartToolTip},
        {"segue editor tooltip", &TitlesAsWrittenTest::segueToolTip},
        {"track tool tooltip", &TitlesAsWrittenTest::trackToolToolTip},
        {"scheduler summary", &TitlesAsWrittenTest::schedulerSummary},
    };
    QString written;
    const Shown shown = (this->*shows.value(place))(sample, written);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(written.contains(sample), qPrintable(written));
    QCOMPARE(seen(shown), written);
}

Shown TitlesAsWrittenTest::renderStatus(const QString& sample, QString& written)
{
    RenderDialog dialog(true, 0);
    written = QStringLiteral("Decoding Band - ") + sample;
    dialog.onRenderProgress(50, written);
    return ofLabel(dialog.statusLabel());
}

Shown TitlesAsWrittenTest::renderDoneBox(const QString& sample, QString& written)
{
    MainWindow window;
    MainWindowTestAccess w(window);
    w.viewedPlaylist()->appendTrack(fileRow(m_tone));
    const QString out = TestEnvironment::makeRowFolder(QStringLiteral("done-"));
    const QString name = sample + QStringLiteral(".wav");
    written = QStringLiteral("Done: ") + name;

    Shown shown;
    ModalDriver::whenShown<RenderDialog>([&](RenderDialog* dialog) {
        dialog->formatCombo()->setCurrentIndex(dialog->formatCombo()->findData(QStringLiteral("wav")));
        ModalDriver::whenShown<QFileDialog>([&](QFileDialog* chooser) {
            chooser->selectFile(out + QLatin1Char('/') + name);
            QMetaObject::invokeMethod(chooser, "accept");
        });
        ModalDriver::whenShown<QMessageBox>([&](QMessageBox* box) {
            shown = {box->text(), box->textFormat()};
            box->accept();
        });
        dialog->renderButton()->click();
        dialog->closeButton()->click();
    });
    w.menuEntry(QStringLiteral("Render playlist..."))->trigger();
    return shown;
}

Shown TitlesAsWrittenTest::normaliseProgress(const QString& sample, QString& written)
{
    const QString folder = TestEnvironment::makeRowFolder(QStringLiteral("normalise-"));
    const QString file = AudioFixtures::tone(folder + QLatin1Char('/') + sample + QStringLiteral(".wav"), 440, 0.5, 0.1);
    MainWindow window;
    MainWindowTestAccess w(window);
    w.viewedPlaylist()->appendTrack(fileRow(file));
    written = QStringLiteral("Analysing ") + sample + QStringLiteral(".wav");

    Shown shown;
    ModalDriver::whenShown<QProgressDialog>(
        [&shown](QProgressDialog* progress) {
            // The dialog's one label.
            shown = ofLabel(progress->findChild<QLabel*>());
        },
        [&written](QProgressDialog* progress) { return progress->labelText() == written; });
    window.normalizePlaylist();
    return shown;
}

Shown TitlesAsWrittenTest::titleLabelToolTip(const QString& sample, QString& written)
{
    // The label of the now-playing panel, the AUX deck and the next event.
    ElidedLabel label;
    written = QStringLiteral("Title: ") + sample + longTail;
    label.setText(written);
    label.resize(80, label.sizeHint().height());
    label.show();
    return toolTipOf(&label);
}

Shown TitlesAsWrittenTest::cartToolTip(const QString& sample, QString& written)
{
    CartWall wall(2, 2);
    written = m_folder + QLatin1Char('/') + sample + QStringLiteral(".wav");
    wall.assignFile(0, written);
    return toolTipOf(wall.button(0));
}

Shown TitlesAsWrittenTest::segueToolTip(const QString& sample, QString& written)
{
    const Track from = WindowTestHelpers::fileTrack(m_tone, QStringLiteral("Ann"), sample + longTail);
    const Track to = WindowTestHelpers::fileTrack(m_tone, QStringLiteral("Bo"), QStringLiteral("Second"));
    SegueEditorDialog dialog({from, to}, {{1500, 2000}});
    QGroupBox* box = dialog.findChild<QGroupBox*>();
    written = box->toolTip();
    return toolTipOf(box);
}

Shown TitlesAsWrittenTest::trackToolToolTip(const QString& sample, QString& written)
{
    TrackToolDialog dialog(WindowTestHelpers::fileTrack(m_tone, QStringLiteral("Ann"), sample + longTail));
    auto* header = dialog.findChild<QLabel*>(QStringLiteral("header"));
    written = header->toolTip();
    return toolTipOf(header);
}

Shown TitlesAsWrittenTest::schedulerSummary(const QString& sample, QString& written)
{
    EventScheduler scheduler;
    ScheduledEvent event;
    event.name = sample;
    event.action = QStringLiteral("stop");
    event.time = QTime::currentTime().addSecs(3600);
    scheduler.setEvents({event});
    SchedulerWindow window(&scheduler);
    written = window.summaryLabel()->text();
    return ofLabel(window.summaryLabel());
}

OV_TEST_MAIN(TitlesAsWrittenTest)
#include "tst_titlesaswritten.moc"
