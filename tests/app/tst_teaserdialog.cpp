/*
 * Drives a TeaserDialog through its own widgets and checks what it shows, what settings() returns
 * and when it may close. A dialog is built from a TeaserSettings value and a callable that
 * supplies the upcoming tracks, or {} where the test needs none. Edits made in the fields are then
 * read back from settings() and from the rows of the preview list. No test relies on another: the
 * library is started anew before each, and the dialogs are locals of the test.
 */
#include "LibraryTestDatabase.h"
#include "ModalDriver.h"
#include "MusicLibrary.h"
#include "TestMain.h"
#include "ToolActionsTestSupport.h"
#include "dialogs/TeaserDialog.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

using namespace ToolActionsTestSupport;

namespace {

// The "..." button of a grid row.
QPushButton* browseButtonOf(const TeaserDialog& dialog, int row)
{
    // The grid holds the label in column 0, the field in column 1 and the button in column 2. The
    // row must exist, as the item is dereferenced unchecked; a widget of another type there gives
    // null.
    auto* grid = dialog.findChild<QGridLayout*>();
    return qobject_cast<QPushButton*>(grid->itemAtPosition(row, 2)->widget());
}

}  // namespace

class TeaserDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void fieldsShowTheSettings_data();
    void fieldsShowTheSettings();
    void thePreviewFollowsEveryField();
    void nothingEligible();
    void choosingAJingle();
    void heldOpenWhileBuilding();
};

// Qt Test runs this before each test function and again before each data row, so the row's tag is
// part of the name to keep the three rows of fieldsShowTheSettings apart.
void TeaserDialogTest::init()
{
    // Hooks come from each file's stored marks: an empty library here.
    LibraryTestDatabase::startFresh(QStringLiteral("teaserdialog-") + QTest::currentTestFunction() +
                                    QTest::currentDataTag());
    QVERIFY(MusicLibrary::initialize());
}

void TeaserDialogTest::fieldsShowTheSettings_data()
{
    QTest::addColumn<int>("autoHookMs");
    QTest::addColumn<int>("seconds");
    // Whole seconds come from dropping the rest: 12999 ms gives 12, not 13. 60000 ms would be 60,
    // which the field's maximum cuts to 20.
    QTest::newRow("12000 ms") << 12000 << 12;
    QTest::newRow("12999 ms, truncated") << 12999 << 12;
    QTest::newRow("beyond the field") << 60000 << 20;
}

void TeaserDialogTest::fieldsShowTheSettings()
{
    QFETCH(int, autoHookMs);
    QFETCH(int, seconds);
    TeaserSettings settings;
    settings.startJingle = QStringLiteral("/jingles/start.mp3");
    settings.endJingle = QStringLiteral("/jingles/end.mp3");
    settings.maxTracks = 6;
    settings.autoHookMs = autoHookMs;
    TeaserDialog dialog(settings, {});

    QCOMPARE(dialog.windowTitle(), QStringLiteral("Add teaser"));
    QCOMPARE(dialog.minimumWidth(), 480);
    auto* grid = dialog.findChild<QGridLayout*>();
    // A mismatch leaves the function here, before the loop dereferences items of rows that do not
    // exist.
    QCOMPARE(grid->rowCount(), 5);
    QStringList labels;
    for (int row = 0; row < 5; ++row)
        labels << qobject_cast<QLabel*>(grid->itemAtPosition(row, 0)->widget())->text();
    QCOMPARE(labels, (QStringList{"Start jingle:", "Transition:", "Ending jingle:", "Tracks to feature:",
                                  "AutoHook length:"}));
    // In the order of grid rows 0 to 2, so that comparing the pointers below also catches an
    // accessor that returns the field of another row.
    const QList<QLineEdit*> edits{dialog.startJingleEdit(), dialog.transitionEdit(), dialog.endJingleEdit()};
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(grid->itemAtPosition(row, 1)->widget(), edits.at(row));
        QCOMPARE(edits.at(row)->placeholderText(), QStringLiteral("(none)"));
        QCOMPARE(browseButtonOf(dialog, row)->text(), QStringLiteral("..."));
        QVERIFY(browseButtonOf(dialog, row)->maximumWidth() <= 32);
    }
    QCOMPARE(dialog.startJingleEdit()->text(), settings.startJingle);
    QVERIFY(dialog.transitionEdit()->text().isEmpty());
    QCOMPARE(dialog.endJingleEdit()->text(), settings.endJingle);

    QCOMPARE(dialog.maxTracksSpin()->minimum(), 1);
    QCOMPARE(dialog.maxTracksSpin()->maximum(), 10);
    QCOMPARE(dialog.maxTracksSpin()->value(), 6);
    QCOMPARE(dialog.hookSecondsSpin()->minimum(), 1);
    QCOMPARE(dialog.hookSecondsSpin()->maximum(), 20);
    QCOMPARE(dialog.hookSecondsSpin()->suffix(), QStringLiteral(" sec"));
    // Compared after the range: the 60000 ms row passes only because the value is held at the
    // maximum of 20.
    QCOMPARE(dialog.hookSecondsSpin()->value(), seconds);
    QCOMPARE(dialog.hookSecondsSpin()->toolTip(),
             QStringLiteral("Used when a track has no Hook In/Out marks. The manual limits hooks to under 21 seconds."));
    QCOMPARE(dialog.contentsList()->maximumHeight(), 140);
    QCOMPARE(dialog.buildButton()->text(), QStringLiteral("Build and insert"));
    QVERIFY(dialog.buildButton()->isDefault());
    QCOMPARE(dialog.cancelButton()->text(), QStringLiteral("Cancel"));

    // The value the dialog hands on is the fields' (the hook in whole
    // seconds); the crossfade, which has no field, is kept.
    QCOMPARE(dialog.settings().autoHookMs, seconds * 1000);
    QCOMPARE(dialog.settings().crossfadeMs, settings.crossfadeMs);
}

// Each change of a field rewrites the settings value and the preview at
// once, from the tracks coming up at that moment.
void TeaserDialogTest::thePreviewFollowsEveryField()
{
    // Five songs with a stream and a stop row between them. The default settings feature four
    // tracks, so the first preview skips both other rows and ends at "d", leaving "e" out.
    QList<Track> upcoming{songRow("Artist", "a"), streamRow(), songRow("Artist", "b"), stopRow(), songRow("Artist", "c"), songRow("Artist", "d"), songRow("Artist", "e")};
    int asked = 0;
    // Captured by reference, so the dialog sees later changes to the list and the counter goes up
    // with each request. Both variables are declared before the dialog and so outlive it.
    TeaserDialog dialog(TeaserSettings(), [&] {
        ++asked;
        return upcoming;
    });
    QCOMPARE(asked, 1);
    QCOMPARE(listTexts(dialog.contentsList()),
             (QStringList{"[hook] Artist - a", "[hook] Artist - b", "[hook] Artist - c", "[hook] Artist - d"}));

    dialog.maxTracksSpin()->setValue(2);
    QCOMPARE(listTexts(dialog.contentsList()), (QStringList{"[hook] Artist - a", "[hook] Artist - b"}));
    QCOMPARE(dialog.settings().maxTracks, 2);

    // The padding is deliberate: settings() must return the paths without the spaces and the tab
    // around them.
    dialog.startJingleEdit()->setText(QStringLiteral("  /jingles/start.mp3 "));
    dialog.transitionEdit()->setText(QStringLiteral("/jingles/sweep.mp3"));
    dialog.endJingleEdit()->setText(QStringLiteral("\t/jingles/end.mp3"));
    // The transition stands only between hooks: two hooks give one transition, with the start and
    // ending jingles outside them.
    QCOMPARE(listTexts(dialog.contentsList()), (QStringList{"[jingle] Start jingle", "[hook] Artist - a", "[jingle] Transition",
                                         "[hook] Artist - b", "[jingle] Ending jingle"}));
    QCOMPARE(dialog.settings().startJingle, QStringLiteral("/jingles/start.mp3"));
    QCOMPARE(dialog.settings().endJingle, QStringLiteral("/jingles/end.mp3"));

    dialog.hookSecondsSpin()->setValue(7);
    QCOMPARE(dialog.settings().autoHookMs, 7000);

    // The rows coming up are asked for again at every refresh.
    upcoming.removeFirst();
    // With "a" gone and the limit still 2, the hooks move on to "b" and "c"; the emptied field
    // takes the transition row away.
    dialog.transitionEdit()->clear();
    QCOMPARE(listTexts(dialog.contentsList()), (QStringList{"[jingle] Start jingle", "[hook] Artist - b", "[hook] Artist - c",
                                         "[jingle] Ending jingle"}));
    // One request at construction, one for the track count, three for the jingle texts, one for
    // the hook length and one for the cleared transition. The hook length counts although it
    // changes no row.
    QCOMPARE(asked, 7);
}

void TeaserDialogTest::nothingEligible()
{
    TeaserSettings settings;
    settings.startJingle = QStringLiteral("/jingles/start.mp3");
    Track voiceTrack = songRow("Artist", "voice");
    voiceTrack.isVoiceTrack = true;
    // The start jingle is set, yet it gets no row: without a track to feature, the placeholder is
    // the whole preview. An empty list of tracks gives the same below.
    TeaserDialog dialog(settings, [=] { return QList<Track>{stopRow(), streamRow(), voiceTrack}; });
    QCOMPARE(listTexts(dialog.contentsList()), QStringList{"(no eligible upcoming tracks)"});

    TeaserDialog nothingAfter(settings, [] { return QList<Track>(); });
    QCOMPARE(listTexts(nothingAfter.contentsList()), QStringList{"(no eligible upcoming tracks)"});
}

void TeaserDialogTest::choosingAJingle()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("jingles"));
    // An empty file is enough, as only its path reaches the field, but it has to exist for the
    // chooser to select it.
    QFile jingle(folder + QStringLiteral("/sweep.mp3"));
    QVERIFY(jingle.open(QIODevice::WriteOnly));
    jingle.close();
    TeaserDialog dialog(TeaserSettings(), {});
    dialog.transitionEdit()->setText(QStringLiteral("/jingles/old.mp3"));

    QString caption;
    QStringList filters;
    // Set up before the click, because the checks right after the click need the chooser to be
    // answered already. Caption and filters are copied out, since a failed QCOMPARE inside the
    // lambda would leave only the lambda.
    ModalDriver::whenShown<QFileDialog>([&](QFileDialog* chooser) {
        caption = chooser->windowTitle();
        filters = chooser->nameFilters();
        chooser->setDirectory(folder);
        chooser->selectFile(QStringLiteral("sweep.mp3"));
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(chooser, "accept");
    });
    browseButtonOf(dialog, 1)->click();
    QCOMPARE(caption, QStringLiteral("Jingle"));
    QCOMPARE(filters, QStringList{"Audio (*.mp3 *.wav *.flac *.ogg *.m4a)"});
    QCOMPARE(dialog.transitionEdit()->text(), jingle.fileName());
    QVERIFY(dialog.startJingleEdit()->text().isEmpty());

    // Cancelling must keep the path chosen before, not clear the field.
    ModalDriver::whenShown<QFileDialog>([](QFileDialog* chooser) { chooser->reject(); });
    browseButtonOf(dialog, 1)->click();
    QCOMPARE(dialog.transitionEdit()->text(), jingle.fileName());
}

void TeaserDialogTest::heldOpenWhileBuilding()
{
    TeaserDialog dialog(TeaserSettings(), {});
    QSignalSpy requests(&dialog, &TeaserDialog::buildRequested);
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    // The click only asks for the build; the dialog stays open, and setBuilding() tells it when
    // the work starts and ends.
    dialog.buildButton()->click();
    QCOMPARE(requests.size(), 1);

    dialog.setBuilding(true);
    QVERIFY(!dialog.buildButton()->isEnabled());
    QVERIFY(!dialog.cancelButton()->isEnabled());
    // Called directly because Escape reaches reject() without the Cancel button, so disabling the
    // button alone would not hold the dialog open.
    dialog.reject();
    QVERIFY(dialog.isVisible());

    dialog.setBuilding(false);
    dialog.cancelButton()->click();
    QVERIFY(!dialog.isVisible());
    // Exactly one: the reject() refused during the build must not have emitted finished as well.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
}

OV_TEST_MAIN(TeaserDialogTest)
#include "tst_teaserdialog.moc"
