#include "AutoIntroDraft.h"
#include "GenerationFixtures.h"
#include "TestMain.h"

#include <QSettings>

namespace {

const QDateTime opening(QDate(2024, 5, 6), QTime(9, 0));
const QDateTime meanwhile(QDate(2024, 5, 6), QTime(9, 5));

// What the station does to the store while the window is open: the main
// window's own rules, changed and saved at once.
void stationMeanwhile(const std::function<void(AutoIntroRules&)>& change)
{
    AutoIntroRules station = storedAutoIntro();
    change(station);
    station.save();
}

}  // namespace

class TestAutoIntroDraft : public QObject
{
    Q_OBJECT

private slots:
    void init() { QSettings().clear(); }

    // Jingle insertions and commands that ran while the window was open
    // survive its OK, whatever the operator did to the list meanwhile; the
    // operator's own edits survive too.
    void keepsWhatTheStationStoredMeanwhile()
    {
        storeAutoIntro(true, {namedRule("A", opening), namedRule("B"), namedRule("C")});
        AutoIntroDraft draft;
        draft.load();

        stationMeanwhile([](AutoIntroRules& station) {
            station.rules[1].lastUsed = meanwhile;  // B put a jingle in
            station.setEnabledByName({"c"}, false);  // 'autointro disable c'
            station.enabled = false;                 // 'autointro disable'
        });

        AutoIntroRule renamed = draft.rules().at(0);
        renamed.name = QStringLiteral("Alpha");
        renamed.probability = 40;
        draft.replace(0, renamed);
        QVERIFY(draft.moveUp(2));  // A, C, B
        draft.append(namedRule("D", opening.addDays(-1)));
        draft.save();

        const AutoIntroRules result = storedAutoIntro();
        QCOMPARE(ruleNames(result.rules), (QStringList{"Alpha", "C", "B", "D"}));
        QCOMPARE(result.rules.at(0).probability, 40);
        QCOMPARE(result.rules.at(0).lastUsed, opening);
        QVERIFY(!result.rules.at(1).enabled);
        QCOMPARE(result.rules.at(2).lastUsed, meanwhile);
        QVERIFY(result.rules.at(2).enabled);
        // A rule made in the window has no stored counterpart.
        QCOMPARE(result.rules.at(3).lastUsed, opening.addDays(-1));
        QVERIFY(!result.enabled);
    }

    // A switch the operator changed holds; one the operator left alone takes
    // the store's state, also when the operator turned it back.
    void switchesTheOperatorChangedHold()
    {
        storeAutoIntro(false, {namedRule("A"), namedRule("B")});
        AutoIntroDraft draft;
        draft.load();
        stationMeanwhile([](AutoIntroRules& station) { station.setEnabledByName({"a"}, false); });

        draft.setEnabled(true);
        AutoIntroRule a = draft.rules().at(0);
        a.enabled = false;
        a.enabled = true;  // toggled and back
        draft.replace(0, a);
        AutoIntroRule b = draft.rules().at(1);
        b.enabled = false;
        draft.replace(1, b);
        draft.save();

        const AutoIntroRules result = storedAutoIntro();
        QVERIFY(result.enabled);
        QVERIFY(!result.rules.at(0).enabled);
        QVERIFY(!result.rules.at(1).enabled);
        QCOMPARE(draft.merged(storedAutoIntro()).rules, result.rules);
    }

    // A store whose list was replaced while the window was open (another
    // place, another name) keeps nothing of it: the copy is written as it
    // stands, its rules' last uses included.
    void aReplacedStoreKeepsTheCopy()
    {
        storeAutoIntro(true, {namedRule("A", opening), namedRule("B", opening)});
        AutoIntroDraft draft;
        draft.load();

        stationMeanwhile([](AutoIntroRules& station) {
            station.rules[0].name = QStringLiteral("Other");
            station.rules[0].lastUsed = meanwhile;
        });
        QCOMPARE(draft.merged(storedAutoIntro()).rules.at(0).lastUsed, opening);
        QCOMPARE(draft.merged(storedAutoIntro()).rules.at(1).lastUsed, opening);

        stationMeanwhile([](AutoIntroRules& station) {
            station.rules[0].name = QStringLiteral("A");
            station.rules << namedRule("Extra", meanwhile);
        });
        QCOMPARE(draft.merged(storedAutoIntro()).rules, draft.rules());
    }

    // Removing and moving outside the list do nothing.
    void rowsOutsideTheListAreIgnored()
    {
        storeAutoIntro(true, {namedRule("A"), namedRule("B")});
        AutoIntroDraft draft;
        draft.load();
        QVERIFY(!draft.moveUp(0));
        QVERIFY(!draft.moveDown(1));
        QVERIFY(!draft.moveUp(5));
        QVERIFY(!draft.moveDown(-1));
        draft.remove(2);
        draft.replace(-1, namedRule("X"));
        QCOMPARE(ruleNames(draft.rules()), (QStringList{"A", "B"}));

        // The removed rule's neighbour keeps its own stored counterpart.
        stationMeanwhile([](AutoIntroRules& station) { station.rules[1].lastUsed = meanwhile; });
        draft.remove(0);
        draft.save();
        QCOMPARE(ruleNames(storedAutoIntro().rules), QStringList{"B"});
        QCOMPARE(storedAutoIntro().rules.at(0).lastUsed, meanwhile);
    }
};

OV_TEST_MAIN(TestAutoIntroDraft)
#include "tst_autointrodraft.moc"
