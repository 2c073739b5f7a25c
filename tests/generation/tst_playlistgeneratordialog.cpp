/*
 * Drives the playlist generator window through its child widgets, found by object name or arrow
 * text, and checks what it shows, hands over and stores. Free helper functions read the lists and
 * labels, fill a library with tracks and tell whether a run is in progress. Two helper objects
 * handle what a plain click cannot: one captures and closes the next message box, the other blocks
 * a run inside its random source so that a test can act while it lasts. Both have to exist before
 * the press of Generate they are meant for. Tests share the application's settings and the
 * libraries, which are set up afresh before each test and data row.
 */
#include "GenerationFixtures.h"
#include "GeneratorSettings.h"
#include "LibraryTestDatabase.h"
#include "ModalDriver.h"
#include "MusicLibrary.h"
#include "PlaylistGenerationJob.h"
#include "PlaylistGeneratorDialog.h"
#include "TestMain.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolButton>

using namespace LibraryTestDatabase;

namespace {

// Matches both the type and the object name, so a renamed or retyped widget ends the whole program
// through qFatal. Callers can therefore use the result without checking it for null.
template<typename Control>
Control* control(const PlaylistGeneratorDialog& dialog, const char* name)
{
    auto* found = dialog.findChild<Control*>(QLatin1String(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

// The arrow buttons are told apart by the character they show, so changing a button's text breaks
// the tests that press it.
QToolButton* arrow(const PlaylistGeneratorDialog& dialog, const QString& text)
{
    for (QToolButton* button : dialog.findChildren<QToolButton*>()) {
        if (button->text() == text)
            return button;
    }
    qFatal("no arrow %s", qPrintable(text));
    return nullptr;
}

QStringList entries(const QListWidget* list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts << list->item(row)->text();
    return texts;
}

QStringList rotation(const PlaylistGeneratorDialog& dialog)
{
    return entries(control<QListWidget>(dialog, "rotationList"));
}

QString estimate(const PlaylistGeneratorDialog& dialog)
{
    return control<QLabel>(dialog, "estimateLabel")->text();
}

// Chooses a library and presses the add arrow.
void addLibrary(PlaylistGeneratorDialog& dialog, const QString& name)
{
    auto* libraries = control<QListWidget>(dialog, "librariesList");
    // value(0) gives a null item when no library has this name, where first() would need a
    // non-empty list.
    libraries->setCurrentItem(libraries->findItems(name, Qt::MatchExactly).value(0));
    arrow(dialog, QStringLiteral("\u2192"))->click();
}

// Track i gets an artist, title and path built from the prefix and i, so within one call no two
// tracks share an artist or a title. Each lasts 240000 ms, which is four minutes; tests that count
// tracks depend on that length.
void addTracks(const QString& library, int count, const QString& prefix = QStringLiteral("t"))
{
    MusicLibrary lib;
    lib.open(library);
    for (int i = 0; i < count; ++i) {
        const QString name = prefix + QString::number(i);
        lib.addTrack(makeTrack(QStringLiteral("Artist ") + name, QStringLiteral("Title ") + name,
                               QStringLiteral("/music/%1.mp3").arg(name), 1990, 240000));
    }
}

bool generatorSettingsStored()
{
    // filter() keeps keys that contain the text anywhere. The answer means something about the
    // current test because init() clears the settings first.
    return !QSettings().allKeys().filter(QStringLiteral("generator/")).isEmpty();
}

// The title and text of the next message box, which is then closed.
struct MessageWatch
{
    MessageWatch()
    {
        // The callback writes through this, so the watch has to outlive the box it waits for.
        // Title and text are joined with a bar so that one comparison checks both.
        ModalDriver::whenShown<QMessageBox>([this](QMessageBox* box) {
            shown = box->windowTitle() + QLatin1Char('|') + box->text();
            box->accept();
        });
    }
    // Stays empty until a box has appeared, which is what a test can poll for.
    QString shown;
};

// Holds a run's slot filling at its first random draw until released;
// every draw after that answers 0.
class DrawGate
{
public:
    explicit DrawGate(PlaylistGeneratorDialog& dialog)
    {
        // Shared with the job, which keeps the source after the gate goes.
        control<PlaylistGenerationJob>(dialog, "job")->setRandomSource([state = m_state](quint64) -> quint64 {
            // Tells the test that the run has arrived here, before the draw blocks on the next
            // line.
            state->waiting.release();
            state->open.acquire();
            // Puts the permit straight back, so one release opens the gate for good. Without this
            // the second draw would block for ever.
            state->open.release();
            return 0;
        });
    }
    ~DrawGate() { release(); }

    // Nothing takes permits from this semaphore, so once a draw has been made this stays true.
    bool reached() const { return m_state->waiting.available() > 0; }
    // The exchange lets just the first call add a permit, so calling this by hand and then
    // destroying the gate opens it once.
    void release()
    {
        if (!m_released.exchange(true))
            m_state->open.release();
    }

private:
    // Owned jointly by the gate and by the random source handed to the job, so a draw still under
    // way can use the semaphores after the gate is destroyed.
    struct State
    {
        QSemaphore waiting;
        QSemaphore open;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::atomic_bool m_released{false};
};

// isVisible() is also false for a widget whose window is hidden, so this can hold only while the
// dialog is shown.
bool running(const PlaylistGeneratorDialog& dialog)
{
    return control<QProgressBar>(dialog, "progressBar")->isVisible()
        && control<QPushButton>(dialog, "cancelButton")->isVisible()
        && !control<QPushButton>(dialog, "generateButton")->isEnabled()
        && !control<QListWidget>(dialog, "rotationList")->isEnabled();
}

// Checks that the inputs are enabled again as well as the progress bar being gone, so a run that
// ends without unlocking the form is noticed.
bool idle(const PlaylistGeneratorDialog& dialog)
{
    return !control<QProgressBar>(dialog, "progressBar")->isVisible()
        && control<QPushButton>(dialog, "generateButton")->isEnabled()
        && control<QListWidget>(dialog, "rotationList")->isEnabled()
        && control<QLineEdit>(dialog, "includeTagsEdit")->isEnabled();
}

}  // namespace

class TestPlaylistGeneratorDialog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each of its data rows. The function name
    // and row tag go into the name passed to startFresh, which keeps the rows of one test apart.
    void init()
    {
        startFresh(QStringLiteral("generatorwindow-") + QTest::currentTestFunction() + QTest::currentDataTag());
        QVERIFY(MusicLibrary::initialize());
        QSettings().clear();
    }

    // Without a library there is nothing to add, and generating asks for a
    // rotation without storing anything.
    void withoutLibraries()
    {
        QVERIFY(MusicLibrary::libraryNames().isEmpty());
        PlaylistGeneratorDialog dialog;
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Playlist Generator"));
        auto* libraries = control<QListWidget>(dialog, "librariesList");
        QCOMPARE(entries(libraries), QStringList{"(no libraries - add some in Music Library)"});
        // The placeholder is an ordinary row that can be selected, so both ways of adding, the
        // arrow and the double click, are tried on it and must leave the rotation empty.
        addLibrary(dialog, QStringLiteral("(no libraries - add some in Music Library)"));
        emit libraries->itemDoubleClicked(libraries->item(0));
        QCOMPARE(rotation(dialog), QStringList());
        QCOMPARE(estimate(dialog), QStringLiteral("0 slots \u2022 target 60 min"));

        // Set up before the click, because the box is shown and closed within it: the text is
        // compared straight afterwards without waiting.
        MessageWatch message;
        control<QPushButton>(dialog, "generateButton")->click();
        QCOMPARE(message.shown, QStringLiteral("Playlist Generator|Add at least one library to the rotation."));
        QVERIFY(dialog.isVisible());
        QVERIFY(idle(dialog));
        QVERIFY(!generatorSettingsStored());
    }

    void theRotationAndItsEstimate()
    {
        for (const QString& name : {"B", "A"})
            MusicLibrary().open(name);
        PlaylistGeneratorDialog dialog;
        // The expected rotation is built from the first name listed, so the test does not presume
        // an order for the libraries.
        const QStringList names = MusicLibrary::libraryNames();
        QCOMPARE(entries(control<QListWidget>(dialog, "librariesList")), names);
        // A new window starts with the first library in the rotation twice.
        QCOMPARE(rotation(dialog), (QStringList{names.first(), names.first()}));
        QCOMPARE(estimate(dialog), QStringLiteral("2 slots \u2022 target 60 min"));

        control<QSpinBox>(dialog, "hoursSpin")->setValue(2);
        control<QSpinBox>(dialog, "minutesSpin")->setValue(30);
        // Two hours and 30 minutes make 2 * 60 + 30 = 150 minutes.
        QCOMPARE(estimate(dialog), QStringLiteral("2 slots \u2022 target 150 min"));

        for (int i = 0; i < 3; ++i)
            addLibrary(dialog, QStringLiteral("B"));
        const QString first = names.first();
        QCOMPARE(rotation(dialog), (QStringList{first, first, "B", "B", "B"}));
        QCOMPARE(estimate(dialog), QStringLiteral("5 slots \u2022 target 150 min"));

        // A double click adds the library it lands on.
        auto* libraries = control<QListWidget>(dialog, "librariesList");
        QListWidgetItem* a = libraries->findItems(QStringLiteral("A"), Qt::MatchExactly).first();
        libraries->setCurrentItem(a);
        emit libraries->itemDoubleClicked(a);
        QCOMPARE(rotation(dialog).last(), QStringLiteral("A"));

        auto* list = control<QListWidget>(dialog, "rotationList");
        // Row -1 means nothing is selected; the remove arrow must then leave all six entries: two
        // at the start, three B and one A.
        list->setCurrentRow(-1);
        arrow(dialog, QStringLiteral("\u2190"))->click();
        QCOMPARE(list->count(), 6);

        // Moving the first entry up or the last one down has nowhere to go and must change
        // nothing, not wrap round.
        const QStringList before = rotation(dialog);
        list->setCurrentRow(0);
        arrow(dialog, QStringLiteral("\u2191"))->click();
        list->setCurrentRow(5);
        arrow(dialog, QStringLiteral("\u2193"))->click();
        QCOMPARE(rotation(dialog), before);

        list->setCurrentRow(5);
        arrow(dialog, QStringLiteral("\u2191"))->click();
        QCOMPARE(rotation(dialog), (QStringList{first, first, "B", "B", "A", "B"}));
        // The selection follows the moved entry from row 5 to row 4. That is why the down arrow
        // can bring it back without selecting it again.
        QCOMPARE(list->currentRow(), 4);
        arrow(dialog, QStringLiteral("\u2193"))->click();
        QCOMPARE(list->currentRow(), 5);
        QCOMPARE(rotation(dialog).last(), QStringLiteral("A"));
        QCOMPARE(estimate(dialog), QStringLiteral("6 slots \u2022 target 150 min"));

        // Ends only if each press removes the selected entry. One is left to check the singular "1
        // slot" below.
        while (list->count() > 1) {
            list->setCurrentRow(0);
            arrow(dialog, QStringLiteral("\u2190"))->click();
        }
        control<QSpinBox>(dialog, "hoursSpin")->setValue(1);
        QCOMPARE(estimate(dialog), QStringLiteral("1 slot \u2022 target 90 min"));
    }

    // The window shows the stored rules; closing it stores nothing, so the
    // next window shows them again as they were.
    void showsTheStoredRulesAndClosingStoresNothing()
    {
        // The album window and the lowest year are not set here, so the values expected for them
        // below are the defaults of GeneratorSettings.
        GeneratorSettings rules;
        rules.noRepeatArtistMin = 0;
        rules.noRepeatTitleMin = 90;
        rules.useRatings = false;
        rules.minRating = 0;
        rules.setTagGroupsFromTexts(QStringLiteral("Rock, Pop"), QStringLiteral("Live"));
        rules.genres = {QStringLiteral("Rock"), QStringLiteral("Soul")};
        rules.maxYear = 1999;
        rules.cannotFollow = GeneratorSettings::parseCannotFollow(QStringLiteral("Ballad after Ballad\nFast after Slow"));
        rules.save();
        const QVariantMap stored = settingsSnapshot();

        // The first pass changes fields and closes the window; the second would show those changes
        // if closing had kept any of them.
        for (int opening = 0; opening < 2; ++opening) {
            PlaylistGeneratorDialog dialog;
            // Comparing text() rather than value() also checks the suffix and the word shown in
            // place of 0.
            QCOMPARE(control<QSpinBox>(dialog, "noRepeatArtistSpin")->text(), QStringLiteral("off"));
            QCOMPARE(control<QSpinBox>(dialog, "noRepeatTitleSpin")->text(), QStringLiteral("90 min"));
            QCOMPARE(control<QSpinBox>(dialog, "noRepeatAlbumSpin")->text(), QStringLiteral("30 min"));
            QVERIFY(!control<QCheckBox>(dialog, "useRatingsCheck")->isChecked());
            QCOMPARE(control<QSpinBox>(dialog, "minRatingSpin")->text(), QStringLiteral("any"));
            QCOMPARE(control<QLineEdit>(dialog, "includeTagsEdit")->text(), QStringLiteral("Rock, Pop"));
            QCOMPARE(control<QLineEdit>(dialog, "excludeTagsEdit")->text(), QStringLiteral("Live"));
            QCOMPARE(control<QLineEdit>(dialog, "genresEdit")->text(), QStringLiteral("Rock, Soul"));
            QCOMPARE(control<QSpinBox>(dialog, "minYearSpin")->text(), QStringLiteral("any"));
            QCOMPARE(control<QSpinBox>(dialog, "maxYearSpin")->value(), 1999);
            QCOMPARE(control<QPlainTextEdit>(dialog, "cannotFollowEdit")->toPlainText(),
                     QStringLiteral("Ballad after Ballad\nFast after Slow"));
            // The run's own values start afresh in every window.
            QCOMPARE(control<QSpinBox>(dialog, "hoursSpin")->value(), 1);
            QCOMPARE(control<QSpinBox>(dialog, "minutesSpin")->value(), 0);
            QVERIFY(control<QCheckBox>(dialog, "artistRepeatCheck")->isChecked());
            QCOMPARE(control<QSpinBox>(dialog, "artistRepeatSpin")->value(), 10);

            // Changes both stored rules and values that belong to the run alone, so that a leak of
            // either kind shows up in the next pass.
            control<QSpinBox>(dialog, "noRepeatTitleSpin")->setValue(5);
            control<QLineEdit>(dialog, "includeTagsEdit")->setText(QStringLiteral("Jazz"));
            control<QSpinBox>(dialog, "hoursSpin")->setValue(3);
            control<QCheckBox>(dialog, "artistRepeatCheck")->setChecked(false);
            control<QPushButton>(dialog, "closeButton")->click();
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
        QCOMPARE(settingsSnapshot(), stored);
    }

    // A run stores the rules the window shows (the artist window as 0 with
    // its box clear), hands the tracks over and closes the window.
    void aRunStoresTheRulesAndHandsOverTheTracks()
    {
        // Twelve tracks last 48 minutes, less than the 72 asked for, so the run has to use some of
        // them more than once.
        addTracks(QStringLiteral("Default"), 12);
        PlaylistGeneratorDialog dialog;
        dialog.show();
        QSignalSpy generated(&dialog, &PlaylistGeneratorDialog::playlistGenerated);
        control<QCheckBox>(dialog, "artistRepeatCheck")->setChecked(false);
        // Has no effect on what is stored, since the box cleared above turns the artist window
        // off: 45 is entered, 0 is expected below.
        control<QSpinBox>(dialog, "noRepeatArtistSpin")->setValue(45);
        control<QSpinBox>(dialog, "noRepeatAlbumSpin")->setValue(0);
        control<QSpinBox>(dialog, "minRatingSpin")->setValue(2);
        // Stray blanks and the empty entry between the commas must vanish, leaving Live and Demo.
        control<QLineEdit>(dialog, "excludeTagsEdit")->setText(QStringLiteral(" Live ,, Demo"));
        control<QSpinBox>(dialog, "minYearSpin")->setValue(1980);
        // The word between the two names is accepted in any case, and a line that does not have
        // this form is dropped, so one rule remains of the two lines.
        control<QPlainTextEdit>(dialog, "cannotFollowEdit")->setPlainText(QStringLiteral("Slow AFTER Slow\nbroken"));
        control<QSpinBox>(dialog, "minutesSpin")->setValue(12);

        // Taken before the press, so the stored rules are compared with what the form held when
        // the run began.
        const GenerationRequest expected = dialog.form().toRequest();
        control<QPushButton>(dialog, "generateButton")->click();
        // wait() looks for a further signal, so it is called only if none has come yet; otherwise
        // a run that finished early would look like a timeout.
        QVERIFY(generated.count() == 1 || generated.wait(30000));
        const QList<Track> tracks = generated.first().first().value<QList<Track>>();
        // 72 minutes of four-minute tracks.
        QCOMPARE(tracks.size(), 18);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());

        const GeneratorSettings stored = GeneratorSettings::load();
        QCOMPARE(stored, expected.settings);
        QCOMPARE(stored.noRepeatArtistMin, 0);
        QCOMPARE(stored.excludeTags(), (QStringList{"Live", "Demo"}));
        QCOMPARE(stored.cannotFollow, (QList<CannotFollowRule>{{"Slow", "Slow"}}));
        QCOMPARE(stored.minRating, 2);
    }

    // A run that ends with a message leaves the window open with every
    // entry as it was; only a run that found playable tracks stores the rules.
    void messages_data()
    {
        QTest::addColumn<bool>("playable");
        QTest::addColumn<QString>("includeTags");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("rulesStored");

        QTest::newRow("no playable tracks") << false << QString()
                                            << "The selected libraries contain no playable tracks." << false;
        // There are tracks to choose from, but asking for the tag Nowhere leaves the run with
        // nothing to place. The rules are stored by then, unlike in the row above.
        QTest::newRow("nothing generated") << true << QStringLiteral("Nowhere") << "Nothing was generated." << true;
    }

    void messages()
    {
        QFETCH(bool, playable);
        QFETCH(QString, includeTags);
        QFETCH(QString, message);
        QFETCH(bool, rulesStored);
        MusicLibrary library;
        library.open(QStringLiteral("Default"));
        // Present in both rows: the library is not empty, yet a stream does not count as a
        // playable track.
        library.addStream(QStringLiteral("Lakeside FM"), QStringLiteral("http://radio.example/live"));
        if (playable)
            addTracks(QStringLiteral("Default"), 3);

        PlaylistGeneratorDialog dialog;
        dialog.show();
        QSignalSpy generated(&dialog, &PlaylistGeneratorDialog::playlistGenerated);
        control<QLineEdit>(dialog, "includeTagsEdit")->setText(includeTags);
        const QStringList rotationBefore = rotation(dialog);

        MessageWatch box;
        control<QPushButton>(dialog, "generateButton")->click();
        // The box can come after the click has returned, so the event loop is kept running until
        // its text is there.
        QTRY_VERIFY_WITH_TIMEOUT(!box.shown.isEmpty(), 30000);
        QCOMPARE(box.shown, QStringLiteral("Playlist Generator|") + message);
        QCOMPARE(generated.count(), 0);
        QVERIFY(dialog.isVisible());
        QCOMPARE(rotation(dialog), rotationBefore);
        QCOMPARE(control<QLineEdit>(dialog, "includeTagsEdit")->text(), includeTags);
        QVERIFY(idle(dialog));
        QCOMPARE(generatorSettingsStored(), rulesStored);
    }

    // While a run lasts the window shows its progress and stays responsive;
    // Cancel ends the run and leaves the window open for another.
    void aRunCanBeCancelled()
    {
        addTracks(QStringLiteral("Default"), 4);
        PlaylistGeneratorDialog dialog;
        dialog.show();
        QSignalSpy generated(&dialog, &PlaylistGeneratorDialog::playlistGenerated);
        {
            // The inner scope destroys the gate after Cancel is pressed, letting the blocked draw
            // go on. A failed check returns from the test and opens the gate too, before the
            // dialog is destroyed.
            DrawGate gate(dialog);
            control<QPushButton>(dialog, "generateButton")->click();
            // From here the run is held in a draw and cannot finish by itself, so the checks and
            // the presses below do not race with it.
            QTRY_VERIFY_WITH_TIMEOUT(gate.reached(), 30000);
            QVERIFY(running(dialog));
            // A second press while the run lasts starts nothing.
            control<QPushButton>(dialog, "generateButton")->click();
            control<QPushButton>(dialog, "cancelButton")->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(idle(dialog), 30000);
        QVERIFY(dialog.isVisible());
        QCOMPARE(generated.count(), 0);

        // The window generates afresh afterwards.
        control<QPushButton>(dialog, "generateButton")->click();
        // The job still uses the gate's random source, but its permit was put back, so this second
        // run is not held.
        QVERIFY(generated.count() == 1 || generated.wait(30000));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // Closing the window during a run cancels it: nothing is handed over.
    void closingDuringARunCancelsIt()
    {
        addTracks(QStringLiteral("Default"), 4);
        // Held by pointer so that the dialog can be destroyed at a chosen moment, after the job
        // has reported its end.
        auto dialog = std::make_unique<PlaylistGeneratorDialog>();
        dialog->show();
        QSignalSpy generated(dialog.get(), &PlaylistGeneratorDialog::playlistGenerated);
        auto* job = control<PlaylistGenerationJob>(*dialog, "job");
        QSignalSpy cancelled(job, &PlaylistGenerationJob::cancelled);
        {
            DrawGate gate(*dialog);
            control<QPushButton>(*dialog, "generateButton")->click();
            QTRY_VERIFY_WITH_TIMEOUT(gate.reached(), 30000);
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
            // Checked while the draw is still blocked: the window closes at once and does not wait
            // for the run to stop.
            QCOMPARE(dialog->result(), int(QDialog::Rejected));
        }
        // The cancellation is reported after the gate opens, and the job belongs to the dialog, so
        // the dialog must still exist here although it is closed.
        QVERIFY(cancelled.count() == 1 || cancelled.wait(30000));
        QCOMPARE(generated.count(), 0);
        dialog.reset();
    }
};

// The moc file included below is needed because a class with Q_OBJECT is defined in a source file
// rather than in a header.
OV_TEST_MAIN(TestPlaylistGeneratorDialog)
#include "tst_playlistgeneratordialog.moc"
