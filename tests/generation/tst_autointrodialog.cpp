/*
 * Drives the auto-intro dialog and its rule editor through their widgets, then compares list
 * lines, the dialog's draft and the settings store. A typical test seeds the store with
 * storeAutoIntro(), opens a dialog that reads it, clicks buttons, and looks at draft() for the
 * pending copy or at storedAutoIntro() for what was saved. Rule editors and file choosers hold up
 * the click that opens them, so the answer to one is armed before that click and runs while the
 * click is still waiting. The settings are shared by all tests and cleared before each.
 */
#include "AutoIntroDialog.h"
#include "AutoIntroRuleEditor.h"
#include "GenerationFixtures.h"
#include "ModalDriver.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

// Lets a table column of listLines_data() carry a whole rule, since addColumn and QFETCH pass
// values through the meta-type system.
Q_DECLARE_METATYPE(AutoIntroRule)

namespace {

// A fixed moment instead of the current time, so a rule's lastUsed can be compared exactly after
// it has been saved and loaded.
const QDateTime lastHour(QDate(2024, 5, 6), QTime(11, 0));

// Reads the texts as shown, placeholder included: a dialog without rules gives one line, not none.
QStringList lines(const AutoIntroDialog& dialog)
{
    QStringList texts;
    for (int row = 0; row < dialog.ruleList()->count(); ++row)
        texts << dialog.ruleList()->item(row)->text();
    return texts;
}

// Answers the next rule editor: `fill` changes its fields, then it is
// closed with OK or Cancel.
void answerEditor(bool ok, std::function<void(AutoIntroRuleEditor*)> fill = {})
{
    // Has to be called before the click that opens the editor. The lambda takes `ok` and `fill` by
    // value because this function has returned by the time it runs; whatever `fill` itself
    // captures by reference must live until then.
    ModalDriver::whenShown<AutoIntroRuleEditor>([ok, fill](AutoIntroRuleEditor* editor) {
        if (fill)
            fill(editor);
        ok ? editor->accept() : editor->reject();
    });
}

// Counts (and closes) every rule editor that opens while it lives.
class EditorWatch
{
public:
    EditorWatch()
    {
        // A zero-interval timer fires whenever an event loop is idle, also in the nested loop of a
        // modal editor. An editor that opens unexpectedly is therefore counted and closed instead
        // of blocking the click. The connection ends with m_timer, so the captured `this` stays
        // valid.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                // The visibility test keeps an editor that was closed but not yet deleted from
                // being counted a second time.
                if (auto* editor = qobject_cast<AutoIntroRuleEditor*>(widget); editor && editor->isVisible()) {
                    ++m_opened;
                    editor->reject();
                }
            }
        });
        m_timer.start(0);
    }
    int opened() const { return m_opened; }

private:
    QTimer m_timer;
    int m_opened = 0;
};

// Creates an empty file, enough for a chooser to select since the sources are compared by path
// alone. A file that cannot be created aborts the whole run.
QString makeJingle(const QString& folder, const QString& name)
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

}  // namespace

class TestAutoIntroDialog : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row, so rules or a master switch stored by one
    // do not reach the next.
    void init() { QSettings().clear(); }

    void listLines_data();
    void listLines();
    void buttonsLeaveThePlaceholderAndTheEndsAlone();
    void deleteAndMoveActOnTheSelectedRule();
    void cancellingAnEditRemovesOnlyTheRuleAddJustMade();
    void theEditorShowsAndReturnsEveryField();
    void valuesTheEditorCannotShow();
    void listFieldsSplitAtCommas_data();
    void listFieldsSplitAtCommas();
    void theSecondsFollowTheValueType();
    void sourcesFromTheChoosers();
    void okStoresTheCopyAndCancelStoresNothing();
    void okKeepsWhatTheStationDidMeanwhile();
};

void TestAutoIntroDialog::listLines_data()
{
    QTest::addColumn<AutoIntroRule>("rule");
    QTest::addColumn<QString>("line");

    // The base the other rows copy and vary. It leaves the probability at its default of 100 and
    // the rule enabled, and neither shows in the line.
    AutoIntroRule plain = namedRule("Station ID");
    QTest::newRow("name only") << plain << "Station ID";
    AutoIntroRule condition = plain;
    condition.condField = QStringLiteral("year");
    condition.condValue = QStringLiteral("1990-1999");
    QTest::newRow("condition") << condition << "Station ID  [year = 1990-1999]";
    // A condition needs both its parts to show: with a field but an empty value there are no
    // brackets.
    AutoIntroRule fieldOnly = plain;
    fieldOnly.condField = QStringLiteral("artist");
    QTest::newRow("field without a value") << fieldOnly << "Station ID";
    AutoIntroRule likely = plain;
    // 99 is the highest percentage that shows, as 100 is left out.
    likely.probability = 99;
    QTest::newRow("99 percent") << likely << "Station ID  99%";
    AutoIntroRule never = plain;
    // Zero has to appear as a percentage like any other, not pass for a value that was not set.
    never.probability = 0;
    QTest::newRow("0 percent") << never << "Station ID  0%";
    // Copied from the condition row, so all three additions are present and their order is fixed:
    // condition, percentage, then the off mark, each set apart by two spaces.
    AutoIntroRule off = condition;
    off.probability = 33;
    off.enabled = false;
    QTest::newRow("everything, in order") << off << "Station ID  [year = 1990-1999]  33%  (off)";
}

void TestAutoIntroDialog::listLines()
{
    QFETCH(AutoIntroRule, rule);
    QFETCH(QString, line);
    // The dialog takes no rules as an argument; it loads them from the store when constructed, so
    // the rule has to be saved first.
    storeAutoIntro(true, {rule});
    AutoIntroDialog dialog;
    QCOMPARE(lines(dialog), QStringList{line});
}

void TestAutoIntroDialog::buttonsLeaveThePlaceholderAndTheEndsAlone()
{
    AutoIntroDialog empty;
    QCOMPARE(empty.windowTitle(), QStringLiteral("Auto Intro"));
    QVERIFY(!empty.enableCheck()->isChecked());
    QCOMPARE(lines(empty), QStringList{"(no rules - click Add)"});
    // The placeholder sits in row 0 although there is no rule 0. A button that used the current
    // row as a rule index without checking would reach past the end of the empty list.
    empty.ruleList()->setCurrentRow(0);
    {
        // The watch exists before the first click, as an editor opened by one would otherwise wait
        // for an answer.
        EditorWatch watch;
        for (QPushButton* button : {empty.editButton(), empty.deleteButton(), empty.upButton(), empty.downButton()})
            button->click();
        // Emitting the list's own signal stands in for a double click on the placeholder, without
        // needing a visible window or mouse events.
        emit empty.ruleList()->itemDoubleClicked(empty.ruleList()->item(0));
        // Gives the watch's timer a chance to fire for an editor that a click opened without
        // waiting for it.
        QTest::qWait(20);
        QCOMPARE(watch.opened(), 0);
    }
    QCOMPARE(lines(empty), QStringList{"(no rules - click Add)"});
    // The list has one line, yet the draft must have no rule: the placeholder is display only.
    QCOMPARE(empty.draft().count(), 0);

    storeAutoIntro(true, {namedRule("A"), namedRule("B"), namedRule("C")});
    AutoIntroDialog dialog;
    QVERIFY(dialog.enableCheck()->isChecked());
    // Up on the first rule and Down on the last must do nothing. Wrapping round would turn A, B, C
    // into B, C, A or C, A, B.
    dialog.ruleList()->setCurrentRow(0);
    dialog.upButton()->click();
    dialog.ruleList()->setCurrentRow(2);
    dialog.downButton()->click();
    QCOMPARE(ruleNames(dialog.draft().rules()), (QStringList{"A", "B", "C"}));
}

void TestAutoIntroDialog::deleteAndMoveActOnTheSelectedRule()
{
    storeAutoIntro(true, {namedRule("A"), namedRule("B"), namedRule("C")});
    AutoIntroDialog dialog;
    // The selection travels with the moved rule, so repeated clicks keep moving the same one: A
    // goes from row 0 to 1 to 2, then back to 1.
    dialog.ruleList()->setCurrentRow(0);
    dialog.downButton()->click();
    QCOMPARE(lines(dialog), (QStringList{"B", "A", "C"}));
    QCOMPARE(dialog.ruleList()->currentRow(), 1);
    dialog.downButton()->click();
    QCOMPARE(lines(dialog), (QStringList{"B", "C", "A"}));
    QCOMPARE(dialog.ruleList()->currentRow(), 2);
    dialog.upButton()->click();
    QCOMPARE(lines(dialog), (QStringList{"B", "A", "C"}));
    QCOMPARE(dialog.ruleList()->currentRow(), 1);

    // Row 1 holds A at this point. Deleting it clears the selection instead of passing it to C, so
    // the second click on Delete has nothing to act on and leaves B and C alone.
    dialog.deleteButton()->click();
    QCOMPARE(lines(dialog), (QStringList{"B", "C"}));
    QCOMPARE(dialog.ruleList()->currentRow(), -1);
    dialog.deleteButton()->click();
    QCOMPARE(lines(dialog), (QStringList{"B", "C"}));

    // Nothing of it is stored before OK.
    QCOMPARE(ruleNames(storedAutoIntro().rules), (QStringList{"A", "B", "C"}));
}

void TestAutoIntroDialog::cancellingAnEditRemovesOnlyTheRuleAddJustMade()
{
    // Looks just like a rule that Add has made, with a numbered name and no sources. Cancelling an
    // edit of it must still not delete it, so neither sign can serve to recognise a new rule.
    AutoIntroRule older = namedRule("Rule 7");
    older.sources.clear();
    storeAutoIntro(true, {namedRule("A"), older});
    AutoIntroDialog dialog;

    // "Add..." then Cancel: the list is as it was.
    QString nameShown;
    // The name is copied out because the editor is gone once the click returns. Two rules are
    // present, so the new one is number 3: the number follows the count, not the highest number in
    // use, which is 7.
    answerEditor(false, [&](AutoIntroRuleEditor* editor) { nameShown = editor->nameEdit()->text(); });
    dialog.addButton()->click();
    QCOMPARE(nameShown, QStringLiteral("Rule 3"));
    QCOMPARE(lines(dialog), (QStringList{"A", "Rule 7"}));

    // "Add..." then OK without sources keeps the numbered rule.
    answerEditor(true);
    dialog.addButton()->click();
    QCOMPARE(lines(dialog), (QStringList{"A", "Rule 7", "Rule 3"}));
    // What Add supplies by itself: a rule that is enabled, at 100 percent, without sources and not
    // yet used.
    const AutoIntroRule added = dialog.draft().rules().at(2);
    QVERIFY(added.enabled);
    QCOMPARE(added.probability, 100);
    QVERIFY(added.sources.isEmpty());
    QVERIFY(!added.lastUsed.isValid());

    // A later edit of it, and an edit of an older rule named "Rule ..."
    // without sources, cancelled after changes: both keep their values.
    for (int row : {2, 1}) {
        // Taken by value, so that it keeps the state before the edit whatever the editor does to
        // the draft. Row 2 was added and accepted above, row 1 came from the store.
        const AutoIntroRule before = dialog.draft().rules().at(row);
        answerEditor(false, [](AutoIntroRuleEditor* editor) {
            editor->nameEdit()->setText(QStringLiteral("Changed"));
            editor->probabilitySpin()->setValue(5);
        });
        dialog.editRule(row);
        QCOMPARE(dialog.draft().rules().at(row), before);
    }
    QCOMPARE(lines(dialog), (QStringList{"A", "Rule 7", "Rule 3"}));
}

void TestAutoIntroDialog::theEditorShowsAndReturnsEveryField()
{
    // The values are chosen to be told apart in the editor, with lists of two entries, the switch
    // off and the later entries of the choice boxes, so that a field left at its default or mixed
    // up with another shows.
    AutoIntroRule original;
    original.name = QStringLiteral("Oldies");
    original.enabled = false;
    original.sources = {QStringLiteral("/jingles/a.mp3"), QStringLiteral("/jingles/ids")};
    original.probability = 33;
    original.condField = QStringLiteral("year");
    original.condValue = QStringLiteral("1960-1979");
    original.skipAfterTypes = {QStringLiteral("Commercial"), QStringLiteral("Jingle")};
    original.skipFileTypes = {QStringLiteral("News")};
    original.mustTags = {QStringLiteral("Summer"), QStringLiteral("Upbeat")};
    original.tagsMatchAll = true;
    original.position = AutoIntroRule::EndAt;
    original.posValue = AutoIntroRule::FixedSeconds;
    original.positionSecs = 8.5;
    original.cooldownSecs = 600;
    original.lastUsed = lastHour;
    // Stored as the second rule, so that an edit which always hit the first one would be noticed.
    storeAutoIntro(true, {namedRule("First"), original});

    AutoIntroDialog dialog;
    QStringList shown;
    // The texts are collected here and compared after the editor has closed, since a failing
    // QCOMPARE inside the callback would leave the callback but not the test.
    answerEditor(true, [&](AutoIntroRuleEditor* editor) {
        shown << editor->windowTitle() << editor->nameEdit()->text()
              << QString::number(editor->enabledCheck()->isChecked()) << editor->probabilitySpin()->text()
              << editor->cooldownSpin()->text() << editor->conditionFieldBox()->currentText()
              << editor->conditionValueEdit()->text() << editor->skipAfterTypesEdit()->text()
              << editor->skipFileTypesEdit()->text() << editor->mustTagsEdit()->text()
              << editor->tagsMatchBox()->currentText() << editor->positionBox()->currentText()
              << editor->positionValueBox()->currentText() << QString::number(editor->secondsSpin()->value())
              << editor->secondsSpin()->suffix()
              << QString::number(editor->secondsSpin()->isEnabled()) << editor->sourcesEdit()->toPlainText();

        // The blanks around the name, the condition value and the sources test the trimming: "
        // Sixties  " must come back as "Sixties".
        editor->nameEdit()->setText(QStringLiteral("  Sixties  "));
        editor->enabledCheck()->setChecked(true);
        editor->probabilitySpin()->setValue(100);
        editor->cooldownSpin()->setValue(3600);
        editor->conditionFieldBox()->setCurrentIndex(editor->conditionFieldBox()->findText(QStringLiteral("genre")));
        editor->conditionValueEdit()->setText(QStringLiteral(" soul "));
        editor->skipAfterTypesEdit()->setText(QStringLiteral("Promo"));
        editor->skipFileTypesEdit()->clear();
        editor->mustTagsEdit()->setText(QStringLiteral("Gold"));
        // Index 0 is the match on any tag, so tagsMatchAll has to come back false.
        editor->tagsMatchBox()->setCurrentIndex(0);
        editor->positionBox()->setCurrentIndex(0);
        editor->positionValueBox()->setCurrentIndex(1);
        // Four lines of text, two of them empty or blank: those are dropped and the others
        // trimmed, which leaves two sources.
        editor->sourcesEdit()->setPlainText(QStringLiteral("  /jingles/b.mp3 \n\n   \n/jingles/c.m3u"));
    });
    dialog.ruleList()->setCurrentRow(1);
    dialog.editButton()->click();

    QCOMPARE(shown, (QStringList{"Auto Intro rule", "Oldies", "0", "33 %", "600 sec", "year", "1960-1979",
                                 "Commercial, Jingle", "News", "Summer, Upbeat", "all", "End at", "seconds",
                                 "8.5", " sec", "1", "/jingles/a.mp3\n/jingles/ids"}));

    // Starts from the original, so fields the callback did not touch must survive. That covers the
    // 8.5 seconds, although the value type is no longer fixed seconds, and lastUsed, which the
    // callback neither reads nor sets.
    AutoIntroRule expected = original;
    expected.name = QStringLiteral("Sixties");
    expected.enabled = true;
    expected.probability = 100;
    expected.cooldownSecs = 3600;
    expected.condField = QStringLiteral("genre");
    expected.condValue = QStringLiteral("soul");
    expected.skipAfterTypes = {QStringLiteral("Promo")};
    expected.skipFileTypes = {};
    expected.mustTags = {QStringLiteral("Gold")};
    expected.tagsMatchAll = false;
    expected.position = AutoIntroRule::StartAt;
    expected.posValue = AutoIntroRule::IntroMark;
    expected.sources = {QStringLiteral("/jingles/b.mp3"), QStringLiteral("/jingles/c.m3u")};
    QCOMPARE(dialog.draft().rules().at(1), expected);
    // Now enabled and at 100 percent, the rule shows just its name and condition.
    QCOMPARE(lines(dialog), (QStringList{"First", "Sixties  [genre = soul]"}));
}

void TestAutoIntroDialog::valuesTheEditorCannotShow()
{
    AutoIntroRule odd = namedRule("Odd");
    odd.condField = QStringLiteral("Artist");  // stored in other letter case
    odd.condValue = QStringLiteral("abba");
    // Neither number matches an entry of its box, so both boxes are left without a selection.
    odd.position = 4;
    odd.posValue = 7;
    odd.positionSecs = 3.0;
    AutoIntroRule comment = namedRule("Comment");
    comment.condField = QStringLiteral("comment");  // understood, not offered
    comment.condValue = QStringLiteral("live");

    // In both cases the box falls back to "(any track)" and the field comes back empty, while the
    // condition value and the name are kept.
    for (const AutoIntroRule& stored : {odd, comment}) {
        AutoIntroRuleEditor editor(stored);
        QCOMPARE(editor.conditionFieldBox()->currentText(), QStringLiteral("(any track)"));
        const AutoIntroRule back = editor.rule();
        QCOMPARE(back.condField, QString());
        QCOMPARE(back.condValue, stored.condValue);
        QCOMPARE(back.name, stored.name);
    }

    AutoIntroRuleEditor editor(odd);
    QCOMPARE(editor.positionBox()->currentIndex(), -1);
    QCOMPARE(editor.positionValueBox()->currentIndex(), -1);
    QVERIFY(!editor.secondsSpin()->isEnabled());
    // An unselected box has index -1, but rule() must not pass that on: position 4 and value type
    // 7 both come back as 0. The seconds keep their 3.0 although their spin box is disabled.
    QCOMPARE(editor.rule().position, 0);
    QCOMPARE(editor.rule().posValue, 0);
    QCOMPARE(editor.rule().positionSecs, 3.0);
}

void TestAutoIntroDialog::listFieldsSplitAtCommas_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("types");  // the two skip-type fields
    QTest::addColumn<QStringList>("tags");

    // The two kinds of list differ in when empty parts go. For types they are dropped before
    // trimming, so the blank part survives as an empty string; for tags they are dropped after
    // trimming, so it disappears.
    QTest::newRow("blank part between commas") << "Ads,   ,Promo" << QStringList{"Ads", "", "Promo"}
                                               << QStringList{"Ads", "Promo"};
    // Splits into " Ads ", "", "Promo" and " ". The types lose the second part and keep the last
    // as an empty string; the tags lose both.
    QTest::newRow("empty parts and blanks") << " Ads ,,Promo, " << QStringList{"Ads", "Promo", ""}
                                            << QStringList{"Ads", "Promo"};
    QTest::newRow("empty") << "" << QStringList{} << QStringList{};
}

void TestAutoIntroDialog::listFieldsSplitAtCommas()
{
    QFETCH(QString, text);
    QFETCH(QStringList, types);
    QFETCH(QStringList, tags);
    AutoIntroRuleEditor editor(namedRule("Split"));
    // The same text goes into all three fields, so any difference in the results comes from how
    // each is split.
    editor.skipAfterTypesEdit()->setText(text);
    editor.skipFileTypesEdit()->setText(text);
    editor.mustTagsEdit()->setText(text);
    const AutoIntroRule back = editor.rule();
    QCOMPARE(back.skipAfterTypes, types);
    QCOMPARE(back.skipFileTypes, types);
    QCOMPARE(back.mustTags, tags);
}

void TestAutoIntroDialog::theSecondsFollowTheValueType()
{
    AutoIntroRule intro = namedRule("Intro");
    intro.posValue = AutoIntroRule::IntroMark;
    intro.positionSecs = 4.2;
    AutoIntroRuleEditor editor(intro);
    // The intro mark supplies the position here, so the seconds cannot be edited, yet they still
    // show the stored 4.2.
    QVERIFY(!editor.secondsSpin()->isEnabled());
    QCOMPARE(editor.secondsSpin()->value(), 4.2);

    // Index 0 stands for fixed seconds and index 2 for the fade-in length; changing the index
    // alone has to switch the spin box on or off at once.
    editor.positionValueBox()->setCurrentIndex(0);
    QVERIFY(editor.secondsSpin()->isEnabled());
    editor.secondsSpin()->setValue(6.0);
    editor.positionValueBox()->setCurrentIndex(2);
    QVERIFY(!editor.secondsSpin()->isEnabled());
    // Kept while disabled: the fallback when a track has no fade-in.
    QCOMPARE(editor.rule().posValue, int(AutoIntroRule::FadeInLength));
    QCOMPARE(editor.rule().positionSecs, 6.0);
}

void TestAutoIntroDialog::sourcesFromTheChoosers()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("intro-sources"));
    // The files are really created, so the chooser finds them in the folder when they are selected
    // by name.
    const QString first = makeJingle(folder, QStringLiteral("a.mp3"));
    const QString second = makeJingle(folder, QStringLiteral("b.m3u"));
    AutoIntroRule existing = namedRule("Sources");
    AutoIntroRuleEditor editor(existing);

    QString seen;
    ModalDriver::whenShown<QFileDialog>([&](QFileDialog* chooser) {
        seen = chooser->windowTitle() + QLatin1Char('|') + chooser->nameFilters().join(QLatin1Char(';'));
        chooser->setDirectory(folder);
        // Several names, each in quotes and parted by a blank, are how QFileDialog's name field
        // takes more than one file.
        chooser->selectFile(QStringLiteral("\"a.mp3\" \"b.m3u\""));
        // QFileDialog makes accept() protected, so it is invoked by name through the meta-object.
        // The folder chooser below gets round the same limit by a cast to QDialog, where accept()
        // is public; being virtual, it still runs the chooser's own version.
        QMetaObject::invokeMethod(chooser, "accept");
    });
    editor.addFileButton()->click();
    QCOMPARE(seen, QStringLiteral("Intro tracks|Audio/playlists (*.mp3 *.wav *.flac *.ogg *.m4a *.aac *.m3u *.m3u8)"));

    // A cancelled chooser must add nothing: the folder appears once in the final list, from the
    // chooser accepted after this one.
    ModalDriver::whenShown<QFileDialog>([&](QFileDialog* chooser) {
        seen = chooser->windowTitle();
        chooser->reject();
    });
    editor.addFolderButton()->click();
    QCOMPARE(seen, QStringLiteral("Jingle folder"));

    ModalDriver::whenShown<QFileDialog>([&](QFileDialog* chooser) {
        QVERIFY(chooser->testOption(QFileDialog::ShowDirsOnly));
        // Nothing is selected inside the folder, so accepting returns the folder itself.
        chooser->setDirectory(folder);
        static_cast<QDialog*>(chooser)->accept();
    });
    editor.addFolderButton()->click();

    // Choices are appended in the order they were made, behind the source the rule already had.
    QCOMPARE(editor.rule().sources, (QStringList{existing.sources.first(), first, second, folder}));
}

void TestAutoIntroDialog::okStoresTheCopyAndCancelStoresNothing()
{
    AutoIntroRule used = namedRule("Used");
    // Gives the rule that stays a time of use, to show that saving the dialog carries it along.
    used.lastUsed = lastHour;
    storeAutoIntro(false, {used, namedRule("Other")});
    // The same edits serve the Cancel and the OK run: switch on, delete "Other", add a rule with
    // one source. One rule is left when Add is clicked, so the new one is named "Rule 2".
    const auto edit = [](AutoIntroDialog& dialog) {
        dialog.enableCheck()->setChecked(true);
        dialog.ruleList()->setCurrentRow(1);
        dialog.deleteButton()->click();
        answerEditor(true, [](AutoIntroRuleEditor* editor) {
            editor->sourcesEdit()->setPlainText(QStringLiteral("/jingles/new.mp3"));
        });
        dialog.addButton()->click();
    };
    // The dialog is not run with exec(), so its outcome is read from result() once the click has
    // closed it.
    const auto press = [](AutoIntroDialog& dialog, QDialogButtonBox::StandardButton button) {
        dialog.findChild<QDialogButtonBox*>()->button(button)->click();
        return dialog.result();
    };

    // Compares the whole store, not just the rules, so a Cancel that wrote any other key would
    // fail too.
    const QVariantMap before = settingsSnapshot();
    {
        AutoIntroDialog dialog;
        edit(dialog);
        QCOMPARE(press(dialog, QDialogButtonBox::Cancel), int(QDialog::Rejected));
    }
    QCOMPARE(settingsSnapshot(), before);

    // Loads the store afresh. As the cancelled run left it unchanged, the same edits apply again
    // from the same two rules.
    AutoIntroDialog dialog;
    edit(dialog);
    QCOMPARE(press(dialog, QDialogButtonBox::Ok), int(QDialog::Accepted));
    const AutoIntroRules result = storedAutoIntro();
    QVERIFY(result.enabled);
    QCOMPARE(ruleNames(result.rules), (QStringList{"Used", "Rule 2"}));
    QCOMPARE(result.rules.at(0).lastUsed, lastHour);
    QCOMPARE(result.rules.at(1).sources, QStringList{"/jingles/new.mp3"});
}

void TestAutoIntroDialog::okKeepsWhatTheStationDidMeanwhile()
{
    storeAutoIntro(true, {namedRule("Morning"), namedRule("Evening")});
    AutoIntroDialog dialog;
    dialog.ruleList()->setCurrentRow(1);
    // The user's sole change is the order: the draft is now Evening, Morning, while the store
    // still has Morning first.
    dialog.upButton()->click();

    // While the window is open, a jingle goes in by "Morning" and a command
    // switches "Evening" and the master switch off.
    AutoIntroRules station = storedAutoIntro();
    // Index 0 is Morning in the stored order, but index 1 in the open dialog. OK therefore cannot
    // match rules by position, or the time would land on Evening.
    station.rules[0].lastUsed = lastHour;
    // The lower-case name must find "Evening", so the lookup ignores letter case.
    station.setEnabledByName({"evening"}, false);
    station.enabled = false;
    station.save();

    // OK has to merge, not overwrite. The order comes from the dialog, while the time of use and
    // both switches, which the user did not touch, come from what was stored after the dialog
    // opened.
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    const AutoIntroRules result = storedAutoIntro();
    QCOMPARE(ruleNames(result.rules), (QStringList{"Evening", "Morning"}));
    QVERIFY(!result.rules.at(0).enabled);
    QCOMPARE(result.rules.at(1).lastUsed, lastHour);
    QVERIFY(!result.enabled);
}

OV_TEST_MAIN(TestAutoIntroDialog)
#include "tst_autointrodialog.moc"
