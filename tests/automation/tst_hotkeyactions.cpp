/*
 * Checks how the table of hotkey actions and the key overrides in QSettings, under the group
 * "hotkeys", decide the key of an action. The tests change the store directly or through
 * HotkeyActions and then ask HotkeyActions for the key in force, so the stored text format is
 * checked along with the calls. That store is the state the tests share, and init() empties the
 * group first, which lets a test rely on the built-in keys. An override may also be empty, which
 * means no key at all and differs from having no override.
 */
#include "HotkeyActions.h"
#include "TestMain.h"

#include <QSettings>

namespace {

// PortableText does not follow the platform or the language, so expected texts such as
// "Ctrl+Alt+P" hold everywhere.
QString portable(const QKeySequence& keys)
{
    return keys.toString(QKeySequence::PortableText);
}

}  // namespace

class HotkeyActionsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void table();
    void builtInKeys_data();
    void builtInKeys();
    void overrides();
    void unknownIds_data();
    void unknownIds();
    void conflicts();
    void resetting();
};

void HotkeyActionsTest::init()
{
    // Qt Test calls init() before each test function and each data row, so an override left by one
    // cannot change what the next one sees.
    QSettings().remove(QStringLiteral("hotkeys"));
}

void HotkeyActionsTest::table()
{
    const QList<HotkeyAction> actions = HotkeyActions::all();
    QCOMPARE(actions.size(), 30);
    QStringList ids;
    for (const HotkeyAction& action : actions)
        ids.append(action.id);
    // The order is part of the check, because conflictingAction() goes by it when two actions
    // share a key.
    QCOMPARE(ids, QStringList({"play", "pause", "stop", "next", "previous", "fadeout", "seekback", "seekforward",
                               "shuffle", "volup", "voldown", "mic", "linein", "broadcast", "record", "rate1",
                               "rate2", "rate3", "rate4", "rate5", "rate6", "rate7", "rate8", "rate9", "rate10",
                               "rateclear", "search", "queue", "library", "addqueue"}));

    QHash<QString, int> perGroup;
    for (const HotkeyAction& action : actions) {
        ++perGroup[action.group];
        QVERIFY2(!action.label.isEmpty() && !action.defaultKey.isEmpty(), qPrintable(action.id));
        QCOMPARE(HotkeyActions::find(action.id).label, action.label);
    }
    // The groups add up to the size above: 9 + 2 + 4 + 11 + 4 = 30. Rating holds rate1 to rate10
    // and rateclear.
    QCOMPARE(perGroup, (QHash<QString, int>{{"Playback", 9}, {"Volume", 2}, {"Sources", 4}, {"Rating", 11},
                                            {"Windows", 4}}));

    const HotkeyAction pause = HotkeyActions::find("pause");
    QCOMPARE(pause.label, QStringLiteral("Pause / resume"));
    QCOMPARE(pause.group, QStringLiteral("Playback"));
    QCOMPARE(HotkeyActions::find("rate7").label, QStringLiteral("Rate current track 7"));
    QCOMPARE(HotkeyActions::find("addqueue").label, QStringLiteral("Add selection to the queue"));
    QCOMPARE(HotkeyActions::find("library").label, QStringLiteral("Music Library"));
    QCOMPARE(HotkeyActions::settingsKey("play"), QStringLiteral("hotkeys/play"));
}

void HotkeyActionsTest::builtInKeys_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QKeySequence>("key");

    QTest::newRow("play") << "play" << QKeySequence(Qt::CTRL | Qt::Key_P);
    QTest::newRow("pause") << "pause" << QKeySequence(Qt::Key_Space);
    QTest::newRow("next") << "next" << QKeySequence(Qt::CTRL | Qt::Key_Right);
    QTest::newRow("seekback") << "seekback" << QKeySequence(Qt::CTRL | Qt::Key_Comma);
    QTest::newRow("seekforward") << "seekforward" << QKeySequence(Qt::CTRL | Qt::Key_Period);
    QTest::newRow("voldown") << "voldown" << QKeySequence(Qt::CTRL | Qt::Key_Down);
    QTest::newRow("rate1") << "rate1" << QKeySequence(Qt::CTRL | Qt::Key_1);
    // Ten takes the digit 0, as Ctrl+1 belongs to rate1.
    QTest::newRow("rate10") << "rate10" << QKeySequence(Qt::CTRL | Qt::Key_0);
    QTest::newRow("rateclear") << "rateclear" << QKeySequence(Qt::CTRL | Qt::Key_Minus);
    QTest::newRow("addqueue") << "addqueue" << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Q);
}

void HotkeyActionsTest::builtInKeys()
{
    QFETCH(QString, id);
    QFETCH(QKeySequence, key);
    QCOMPARE(HotkeyActions::find(id).defaultKey, key);
    // With nothing stored, the key in force falls back to the built-in one.
    QCOMPARE(HotkeyActions::shortcut(id), key);
}

void HotkeyActionsTest::overrides()
{
    QSettings().setValue("hotkeys/play", "Ctrl+Alt+P");
    QCOMPARE(portable(HotkeyActions::shortcut("play")), QStringLiteral("Ctrl+Alt+P"));
    // The built-in key of the table does not change.
    QCOMPARE(portable(HotkeyActions::find("play").defaultKey), QStringLiteral("Ctrl+P"));

    // An empty stored text counts as an override with no key; the action must not fall back to its
    // built-in Ctrl+S.
    QSettings().setValue("hotkeys/stop", "");
    QVERIFY(HotkeyActions::shortcut("stop").isEmpty());

    HotkeyActions::setShortcut("next", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    QCOMPARE(QSettings().value("hotkeys/next").toString(), QStringLiteral("Ctrl+Shift+N"));
    QCOMPARE(HotkeyActions::shortcut("next"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));

    HotkeyActions::setShortcut("pause", QKeySequence());
    // The entry has to exist although it is empty. Were it removed instead, pause would get its
    // built-in Space back.
    QVERIFY(QSettings().contains("hotkeys/pause"));
    QCOMPARE(QSettings().value("hotkeys/pause").toString(), QString());
    QVERIFY(HotkeyActions::shortcut("pause").isEmpty());

    // Read on every call: a change in the store shows at once.
    QSettings().setValue("hotkeys/play", "F5");
    QCOMPARE(HotkeyActions::shortcut("play"), QKeySequence(Qt::Key_F5));
}

void HotkeyActionsTest::unknownIds_data()
{
    QTest::addColumn<QString>("id");
    // Ids are compared with case, so this does not find "play".
    QTest::newRow("other letter case") << "Play";
    QTest::newRow("not in the table") << "jump";
    QTest::newRow("empty") << "";
}

void HotkeyActionsTest::unknownIds()
{
    QFETCH(QString, id);
    // A value in the store under an unknown id gives it no key.
    if (!id.isEmpty())
        QSettings().setValue(HotkeyActions::settingsKey(id), "Ctrl+J");

    const HotkeyAction action = HotkeyActions::find(id);
    QVERIFY(action.id.isEmpty() && action.label.isEmpty() && action.group.isEmpty() && action.defaultKey.isEmpty());
    QVERIFY(HotkeyActions::shortcut(id).isEmpty());

    // Drops the value written above, so that the last check sees just what setShortcut() stores,
    // which for an unknown id is nothing.
    QSettings().remove("hotkeys");
    HotkeyActions::setShortcut(id, QKeySequence(Qt::CTRL | Qt::Key_J));
    QSettings settings;
    settings.beginGroup("hotkeys");
    QVERIFY(settings.childKeys().isEmpty());
}

void HotkeyActionsTest::conflicts()
{
    const QKeySequence ctrlS(Qt::CTRL | Qt::Key_S);
    QCOMPARE(HotkeyActions::conflictingAction("play", ctrlS), QStringLiteral("stop"));
    // The action asked for is left out of the search, so its own key is no conflict.
    QCOMPARE(HotkeyActions::conflictingAction("stop", ctrlS), QString());
    QCOMPARE(HotkeyActions::conflictingAction("play", QKeySequence(Qt::CTRL | Qt::Key_J)), QString());

    // The first in table order wins when two actions share a key.
    HotkeyActions::setShortcut("library", QKeySequence(Qt::CTRL | Qt::Key_P));
    QCOMPARE(HotkeyActions::conflictingAction("search", QKeySequence(Qt::CTRL | Qt::Key_P)), QStringLiteral("play"));
    // With play itself left out, the search goes on to library, which holds Ctrl+P by override.
    QCOMPARE(HotkeyActions::conflictingAction("play", QKeySequence(Qt::CTRL | Qt::Key_P)), QStringLiteral("library"));

    // Moves stop away from Ctrl+S. The search goes by the keys in force, so the built-in key it
    // gave up is free again.
    HotkeyActions::setShortcut("stop", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
    QCOMPARE(HotkeyActions::conflictingAction("play", ctrlS), QString());
    QCOMPARE(HotkeyActions::conflictingAction("play", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)),
             QStringLiteral("stop"));

    // Two actions without a key must not count as sharing one.
    HotkeyActions::setShortcut("stop", QKeySequence());
    HotkeyActions::setShortcut("pause", QKeySequence());
    QCOMPARE(HotkeyActions::conflictingAction("play", QKeySequence()), QString());
    QCOMPARE(HotkeyActions::conflictingAction("play", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)), QString());
}

void HotkeyActionsTest::resetting()
{
    HotkeyActions::setShortcut("play", QKeySequence(Qt::Key_F1));
    HotkeyActions::setShortcut("stop", QKeySequence());
    HotkeyActions::setShortcut("rate10", QKeySequence(Qt::Key_F10));
    // An id outside the table, to see what the two kinds of reset do with it.
    QSettings().setValue("hotkeys/old", "Ctrl+O");

    HotkeyActions::resetShortcut("play");
    QVERIFY(!QSettings().contains("hotkeys/play"));
    QCOMPARE(portable(HotkeyActions::shortcut("play")), QStringLiteral("Ctrl+P"));
    QVERIFY(HotkeyActions::shortcut("stop").isEmpty());

    // An empty id must not take the whole group with it.
    HotkeyActions::resetShortcut("");
    QVERIFY(QSettings().contains("hotkeys/stop"));

    // Not checked against the table.
    HotkeyActions::resetShortcut("old");
    QVERIFY(!QSettings().contains("hotkeys/old"));
    QSettings().setValue("hotkeys/old", "Ctrl+O");

    HotkeyActions::resetAll();
    // Both kinds of override are undone: the empty one of stop and the F10 of rate10.
    QCOMPARE(portable(HotkeyActions::shortcut("stop")), QStringLiteral("Ctrl+S"));
    QCOMPARE(portable(HotkeyActions::shortcut("rate10")), QStringLiteral("Ctrl+0"));
    QSettings settings;
    settings.beginGroup("hotkeys");
    // Just the entries of table actions go; an unknown one in the same group stays, unlike with
    // resetShortcut("old").
    QCOMPARE(settings.childKeys(), QStringList({"old"}));
}

OV_TEST_MAIN(HotkeyActionsTest)
#include "tst_hotkeyactions.moc"
