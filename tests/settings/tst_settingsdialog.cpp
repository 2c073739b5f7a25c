/*
 * Opens the real settings dialog, works its widgets by object name, presses OK or Cancel and
 * compares what the settings store holds afterwards. Most tests are tables: a _data slot fills the
 * columns that addKeyColumns declares, and checkKey takes each row through store, open, edit and
 * OK. The longer tests cover the page tree, Cancel, the order of saving and failures; they queue
 * their ModalAnswers before OK is pressed, because the prompts open while that press is still
 * running. Settings, access lock and credential store outlive a single dialog, so init resets the
 * first two before each test and row.
 */
#include "AccessLock.h"
#include "CredentialStore.h"
#include "ModalAnswers.h"
#include "SettingsDialog.h"
#include "SettingsDialogDriver.h"
#include "TestMain.h"
#include "VoiceTrackFolder.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>

using namespace SettingsDialogDriver;

namespace {

// The title of the page the dialog shows: its first bold label.
QString shownPageTitle(SettingsDialog& dialog)
{
    auto* stack = dialog.findChild<QStackedWidget*>(QStringLiteral("pageStack"));
    // The first label in child order is taken, whatever its style. The expected texts carry the
    // bold tags, so a plain label placed ahead of the title makes the comparison fail.
    const QList<QLabel*> labels = stack->currentWidget()->findChildren<QLabel*>();
    return labels.isEmpty() ? QString() : labels.first()->text();
}

// Rows fill these columns by position, so their values must follow this order. All columns are
// text, which lets one function check spin boxes, check boxes, lists and line edits alike. The
// marker absent differs from an empty string: under stored it means no such key, under typed hands
// off, under saved that OK leaves no key behind.
void addKeyColumns()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");  // before the dialog opens
    QTest::addColumn<QString>("shown");   // by the widget when it opens
    QTest::addColumn<QString>("typed");   // absent: left as shown
    QTest::addColumn<QString>("saved");   // after OK
}

// One row: the value `stored` under the key (or nothing), what the widget
// then shows, what the operator changes it to, and what OK stores.
void checkKey()
{
    QFETCH(QString, widget);
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QFETCH(QString, typed);
    QFETCH(QString, saved);

    // Each row starts from an empty store, so keys other than the row's own have their defaults.
    clearSettings();
    // An empty string would be written as a value here; only the marker leaves the key out.
    if (stored != absent)
        QSettings().setValue(key, stored);

    // The row's value has to be stored before this line, because the widget is compared as soon as
    // the dialog is built.
    SettingsDialog dialog;
    QWidget* editor = dialog.findChild<QWidget*>(widget);
    // A failed check returns from this function alone. The slots that call it do nothing
    // afterwards, so no code runs on after a failure.
    QVERIFY2(editor, qPrintable(widget));
    // The local variable from QFETCH hides the function of the same name, so the function has to
    // be named with its namespace.
    QCOMPARE(SettingsDialogDriver::shown(editor), shown);
    if (typed != absent)
        change(editor, typed);
    // The spy is attached after the edit, so it counts what the press of OK announces.
    QSignalSpy changed(&dialog, &SettingsDialog::settingsChanged);
    pressOk(dialog);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(storedText(key), saved);
}

// Every key the dialog's OK writes on an empty store, and the value it
// writes when nothing was touched.
const QList<QPair<QString, QString>> keysWrittenByOk{
    {"audio/defaultVolume", "80"},       {"playback/resumeOnStart", "false"}, {"playback/autoPlayNext", "true"},
    {"view/clock24h", "false"},          {"updates/checkOnStartup", "false"}, {"nowplaying/enabled", "false"},
    {"nowplaying/path", ""},             {"nowplaying/format", "%artist% - %title%"},
    {"nowplaying/maxLength", "64"},      {"nowplaying/padForRds", "false"},   {"nowplaying/whenStopped", ""},
    {"api/enabled", "false"},            {"api/port", "9001"},                {"api/localhostOnly", "true"},
    {"api/username", ""},                {"api/https", "false"},              {"api/certFile", ""},
    {"api/keyFile", ""},                 {"api/allowSystemCommands", "false"},
    {"dtmf/source", "off"},              {"dtmf/url", ""},
    {"dtmf/minLevel", "2"},              {"dtmf/beforeMin", "5"},             {"dtmf/afterMin", "5"},
    {"dtmf/delaySec", "0"},              {"weather/city", ""},                {"weather/lat", ""},
    {"weather/lon", ""},                 {"weather/label", ""},               {"weather/windUnit", "kmh"},
    {"weather/precipUnit", "mm"},        {"audio/outputDevice", ""},          {"audio/micDevice", ""},
    {"audio/lineInDevice", ""},          {"playback/crossfadeEnabled", "false"}, {"playback/fadeInMs", "1500"},
    {"playback/fadeOutMs", "2500"},      {"broadcast/host", "localhost"},     {"broadcast/port", "8000"},
    {"broadcast/mount", "/stream"},      {"broadcast/username", "source"},    {"broadcast/sampleRate", "44100"},
    {"broadcast/bitrate", "128"},        {"broadcast/channels", "2"},         {"broadcast/name", ""},
    {"broadcast/genre", ""},             {"broadcast/url", ""},               {"broadcast/description", ""},
    {"broadcast/public", "false"},       {"broadcast/inputDevice", ""},       {"broadcast/internalMix", "false"},
    {"server/enabled", "false"},         {"server/port", "8000"},             {"server/maxListeners", "10"},
    {"server/bitrate", "128"},           {"server/name", ""},                 {"server/genre", ""},
    {"silence/enabled", "false"},        {"silence/timeout", "10"},           {"silence/threshold", "0.02"},
    {"silence/action", "0"},             {"silence/playlist", ""},
};

}  // namespace

// Qt Test runs the private slots in the order they are declared, calls init before each test and
// each table row, and pairs a table with its test by the _data suffix; renaming one of a pair
// means renaming both. The PageKeys slots share one body and differ in their tables alone.
class SettingsDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void pageTree();
    void selectPage_data();
    void selectPage();
    void generalPageKeys_data();
    void generalPageKeys() { checkKey(); }
    void devicePageKeys_data();
    void devicePageKeys() { checkKey(); }
    void fadingPageKeys_data();
    void fadingPageKeys() { checkKey(); }
    void broadcastPageKeys_data();
    void broadcastPageKeys() { checkKey(); }
    void nowPlayingPageKeys_data();
    void nowPlayingPageKeys() { checkKey(); }
    void silencePageKeys_data();
    void silencePageKeys() { checkKey(); }
    void dtmfPageKeys_data();
    void dtmfPageKeys() { checkKey(); }
    void apiPageKeys_data();
    void apiPageKeys() { checkKey(); }
    void okWithoutChangesWritesEveryKeyOnce();
    void cancelWritesNothing();
    void ownersSaveInOrderAndChangesAreAnnouncedOnce();
    void aFailingOwnerLeavesTheOthersApplied();
    void anUnwritableSettingsFileIsReported();
    void theUpdateAddressPlaceholderShowsWhole();
    void aPathWithANulIsNotStored_data();
    void aPathWithANulIsNotStored();
};

// A failure here makes Qt Test skip all the test functions, so a missing bus gives one clear
// message instead of a failure in each test that stores a password.
void SettingsDialogTest::initTestCase()
{
    // This checks that a bus address is set, not that a Secret Service answers on it.
    QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
             "no session bus with a Secret Service: run the tests through scripts/test.sh");
}

// Nothing of ours stays in the Secret Service, whoever's it is.
void SettingsDialogTest::cleanupTestCase()
{
    // The saving-order test enters an API password and presses OK, so the credential store may
    // still hold it when the tests are done.
    CredentialStore::write(QStringLiteral("api/password"), QString());
    CredentialStore::write(QStringLiteral("broadcast/password"), QString());
}

// Runs before each test function and each table row. The access lock is reached without an object,
// so an area unlocked in one test would otherwise still be open in the next and no prompt would
// appear there.
void SettingsDialogTest::init()
{
    clearSettings();
    AccessLock::lockAll();
}

void SettingsDialogTest::pageTree()
{
    SettingsDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Settings"));
    auto* tree = dialog.findChild<QTreeWidget*>(QStringLiteral("pageTree"));
    QVERIFY(tree->isHeaderHidden());
    QStringList names;
    // Children are not part of the top level, so Fading is missing from this list and is checked
    // under Playback instead.
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        names << tree->topLevelItem(i)->text(0);
    // The order counts as well as the names: Playback is fetched by index 1 below, and the titles
    // further down are matched by the same index.
    QCOMPARE(names, QStringList({"General", "Playback", "Input", "Broadcast", "Now playing", "Silence detector", "DTMF",
                                 "Hot keys", "API", "Security"}));
    QTreeWidgetItem* playback = tree->topLevelItem(1);
    QCOMPARE(playback->childCount(), 1);
    QCOMPARE(playback->child(0)->text(0), QStringLiteral("Fading"));
    // Playback has to start expanded, or Fading would be hidden until the operator opens the
    // branch.
    QVERIFY(playback->isExpanded());

    // Opens on General; every item shows its own page.
    QCOMPARE(tree->currentItem()->text(0), QStringLiteral("General"));
    QCOMPARE(shownPageTitle(dialog), QStringLiteral("<b>General</b>"));
    // This list runs parallel to the tree's top-level items, so a new page needs an entry at the
    // same place in both lists. The two texts may differ: the item API opens the page titled
    // Remote Control API.
    const QStringList titles{"General", "Playback", "Input (external sources)", "Broadcast (Icecast / compatible)",
                             "Now playing file", "Silence detector", "DTMF", "Hot keys", "Remote Control API",
                             "Security / User access"};
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        // The change of the current item is signalled during this call, so the new page can be
        // read on the next line without running the event loop.
        tree->setCurrentItem(tree->topLevelItem(i));
        QCOMPARE(shownPageTitle(dialog), QStringLiteral("<b>%1</b>").arg(titles.at(i)));
    }
    // Ending on Fading gives the step below its meaning: had the dialog fallen back to its first
    // page when the selection is cleared, General would show instead.
    tree->setCurrentItem(playback->child(0));
    QCOMPARE(shownPageTitle(dialog), QStringLiteral("<b>Fading</b>"));
    // No item: the page stays.
    tree->setCurrentItem(nullptr);
    QCOMPARE(shownPageTitle(dialog), QStringLiteral("<b>Fading</b>"));
}

void SettingsDialogTest::selectPage_data()
{
    // The column shown holds the title without its bold tags. Where the name matches nothing it is
    // General, the page a new dialog opens on, so a refused name means that the page did not move.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");

    QTest::newRow("exact") << "Broadcast" << "Broadcast (Icecast / compatible)";
    QTest::newRow("letter case ignored") << "broadcast" << "Broadcast (Icecast / compatible)";
    QTest::newRow("a name with a blank") << "NOW PLAYING" << "Now playing file";
    QTest::newRow("the last page") << "security" << "Security / User access";
    // Fading does exist in the tree, but as a child of Playback; the search covers the top-level
    // items.
    QTest::newRow("a child page is not chosen") << "Fading" << "General";
    QTest::newRow("no such page") << "Streaming" << "General";
    // The whole name has to match. A search by prefix would take this for Broadcast.
    QTest::newRow("a part of a name") << "Broad" << "General";
    QTest::newRow("empty") << "" << "General";
}

void SettingsDialogTest::selectPage()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);

    // Each row needs a new dialog: one reused from the row before would still show that row's
    // page, and the refused names could not be told by General.
    SettingsDialog dialog;
    dialog.selectPage(name);
    QCOMPARE(shownPageTitle(dialog), QStringLiteral("<b>%1</b>").arg(shown));
}

void SettingsDialogTest::generalPageKeys_data()
{
    addKeyColumns();
    // The default folder is asked for at run time instead of being written out, so the rows hold
    // whatever the function returns on this machine.
    const QString defaultFolder = VoiceTrackFolder::defaultFolder();
    QTest::newRow("volume default") << "defaultVolume" << "audio/defaultVolume" << absent << "80" << "35" << "35";
    QTest::newRow("volume stored") << "defaultVolume" << "audio/defaultVolume" << "55" << "55" << absent << "55";
    // A stored value beyond the range is cut when the widget loads it, and OK writes the cut value
    // back even if nobody touched the field: 140 shows as 100 and is saved as 100.
    QTest::newRow("volume out of range") << "defaultVolume" << "audio/defaultVolume" << "140" << "100" << absent
                                         << "100";
    QTest::newRow("resume") << "resumeOnStart" << "playback/resumeOnStart" << absent << "false" << "true" << "true";
    QTest::newRow("auto-play next") << "autoPlayNext" << "playback/autoPlayNext" << absent << "true" << "false"
                                    << "false";
    QTest::newRow("24-hour clock") << "clock24h" << "view/clock24h" << absent << "false" << "true" << "true";
    QTest::newRow("update check") << "checkOnStartup" << "updates/checkOnStartup" << "true" << "true" << "false"
                                  << "false";
    QTest::newRow("endpoint trimmed") << "updateEndpoint" << "updates/url" << absent << ""
                                      << "  https://updates.example.org/latest.json "
                                      << "https://updates.example.org/latest.json";
    // Clearing the endpoint removes its key; it does not store an empty string. Compare the
    // cleared voice-track folder below, which is kept as an empty value.
    QTest::newRow("endpoint cleared") << "updateEndpoint" << "updates/url" << "https://u.example/"
                                      << "https://u.example/" << "" << absent;
    // Trimming comes before the test for empty, so three blanks count as cleared and the key goes
    // too.
    QTest::newRow("endpoint of blanks") << "updateEndpoint" << "updates/url" << "https://u.example/"
                                        << "https://u.example/" << "   " << absent;
    // An untouched default is written out by OK, so from then on the folder is an explicit
    // setting.
    QTest::newRow("voice tracks default") << "voiceTrackFolder" << "voicetrack/folder" << absent << defaultFolder
                                          << absent << defaultFolder;
    QTest::newRow("voice tracks stored") << "voiceTrackFolder" << "voicetrack/folder" << "/srv/vt" << "/srv/vt"
                                         << " /srv/voice tracks  " << "/srv/voice tracks";
    QTest::newRow("voice tracks cleared") << "voiceTrackFolder" << "voicetrack/folder" << "/srv/vt" << "/srv/vt" << ""
                                          << "";
    QTest::newRow("city") << "weatherCity" << "weather/city" << absent << "" << " Hobart " << "Hobart";
    // Coordinates are compared as text: the blank before the minus sign goes, the digits stay as
    // they were typed.
    QTest::newRow("latitude") << "weatherLat" << "weather/lat" << absent << "" << " -42.882" << "-42.882";
    QTest::newRow("longitude") << "weatherLon" << "weather/lon" << "147.3" << "147.3" << "147.327 " << "147.327";
    QTest::newRow("label") << "weatherLabel" << "weather/label" << absent << "" << " Hobart, TAS " << "Hobart, TAS";
    QTest::newRow("wind default") << "windUnit" << "weather/windUnit" << absent << "kmh" << "kn" << "kn";
    // A unit the list does not know shows as kmh, and OK then replaces the stored word.
    QTest::newRow("wind unknown") << "windUnit" << "weather/windUnit" << "furlongs" << "kmh" << absent << "kmh";
    // Stored units are matched by exact case, so MPH in capitals counts as unknown and ends as
    // kmh.
    QTest::newRow("wind case counts") << "windUnit" << "weather/windUnit" << "MPH" << "kmh" << absent << "kmh";
    QTest::newRow("rain") << "precipUnit" << "weather/precipUnit" << absent << "mm" << "inch" << "inch";
    QTest::newRow("rain stored") << "precipUnit" << "weather/precipUnit" << "inch" << "inch" << absent << "inch";
}

void SettingsDialogTest::devicePageKeys_data()
{
    addKeyColumns();
    // A device that is no longer present shows as the empty choice, and OK stores that: the old
    // name is lost even though the operator changed nothing.
    QTest::newRow("output gone") << "outputDevice" << "audio/outputDevice" << "Gone Card" << "" << absent << "";
    QTest::newRow("mic gone") << "micDevice" << "audio/micDevice" << "Gone Mic" << "" << absent << "";
    QTest::newRow("line-in default") << "lineInDevice" << "audio/lineInDevice" << absent << "" << absent << "";
    // The devices depend on the machine. Where there are none, the rows for present devices are
    // left out and the three rows above still run.
    const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
    if (!outputs.isEmpty()) {
        // The setting holds the device's description, not its id, so this text serves as the
        // stored, shown and typed value alike.
        const QString card = outputs.last().description();
        QTest::newRow("output present") << "outputDevice" << "audio/outputDevice" << card << card << absent << card;
        QTest::newRow("output chosen") << "outputDevice" << "audio/outputDevice" << absent << "" << card << card;
    }
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    if (!inputs.isEmpty()) {
        const QString input = inputs.last().description();
        QTest::newRow("line-in present") << "lineInDevice" << "audio/lineInDevice" << input << input << absent << input;
        QTest::newRow("mic chosen") << "micDevice" << "audio/micDevice" << absent << "" << input << input;
    }
}

void SettingsDialogTest::fadingPageKeys_data()
{
    addKeyColumns();
    QTest::newRow("crossfade") << "crossfadeEnabled" << "playback/crossfadeEnabled" << absent << "false" << "true"
                               << "true";
    QTest::newRow("fade in default") << "fadeInMs" << "playback/fadeInMs" << absent << "1500" << "3750" << "3750";
    QTest::newRow("fade in stored") << "fadeInMs" << "playback/fadeInMs" << "800" << "800" << absent << "800";
    QTest::newRow("fade out default") << "fadeOutMs" << "playback/fadeOutMs" << absent << "2500" << absent << "2500";
    // The longest fade out is 15000 ms; a stored 20000 is cut to that on loading and saved so.
    QTest::newRow("fade out too long") << "fadeOutMs" << "playback/fadeOutMs" << "20000" << "15000" << absent
                                       << "15000";
}

void SettingsDialogTest::broadcastPageKeys_data()
{
    addKeyColumns();
    QTest::newRow("address trimmed") << "broadcastHost" << "broadcast/host" << absent << "localhost"
                                     << "  ice.example.org " << "ice.example.org";
    QTest::newRow("port") << "broadcastPort" << "broadcast/port" << absent << "8000" << "8001" << "8001";
    // The port field takes any text. What cannot be read as a number is stored as 0, and OK is not
    // refused.
    QTest::newRow("port not a number") << "broadcastPort" << "broadcast/port" << absent << "8000" << "80a" << "0";
    // 99999999999 is all digits but exceeds the 32-bit integer limit of 2147483647, and it ends as
    // 0 just like the text above.
    QTest::newRow("port too large") << "broadcastPort" << "broadcast/port" << absent << "8000" << "99999999999" << "0";
    QTest::newRow("mount trimmed") << "broadcastMount" << "broadcast/mount" << absent << "/stream" << " /live "
                                   << "/live";
    QTest::newRow("user trimmed") << "broadcastUsername" << "broadcast/username" << absent << "source" << " dj "
                                  << "dj";
    // A stored rate that is not in the list falls to 22050, not to the default of 44100 that an
    // absent key gives.
    QTest::newRow("sample rate not listed") << "broadcastSampleRate" << "broadcast/sampleRate" << "32000" << "22050"
                                            << absent << "22050";
    QTest::newRow("sample rate chosen") << "broadcastSampleRate" << "broadcast/sampleRate" << absent << "44100"
                                        << "48000" << "48000";
    // The fallback is not the nearest entry: 112 lies 16 below 128, which is in the list, yet 64
    // is chosen and saved.
    QTest::newRow("bitrate not listed") << "broadcastBitrate" << "broadcast/bitrate" << "112" << "64" << absent << "64";
    QTest::newRow("bitrate chosen") << "broadcastBitrate" << "broadcast/bitrate" << absent << "128" << "320" << "320";
    QTest::newRow("mono") << "broadcastChannels" << "broadcast/channels" << "1" << "1" << absent << "1";
    // Here the fallback equals the default: 6 and, in the next row, 0 both end as 2.
    QTest::newRow("six channels") << "broadcastChannels" << "broadcast/channels" << "6" << "2" << absent << "2";
    QTest::newRow("no channels") << "broadcastChannels" << "broadcast/channels" << "0" << "2" << absent << "2";
    QTest::newRow("source device gone") << "broadcastInputDevice" << "broadcast/inputDevice" << "Gone Line" << ""
                                        << absent << "";
    QTest::newRow("own mix") << "broadcastOwnMix" << "broadcast/internalMix" << absent << "false" << "true" << "true";
    // Names, genre, address and description keep their outer blanks, while host, mount and user
    // name above are trimmed.
    QTest::newRow("name kept as typed") << "broadcastName" << "broadcast/name" << absent << "" << " Radio One "
                                        << " Radio One ";
    // One field writes two keys. This row reads the second one, server/name, after typing into the
    // broadcast name.
    QTest::newRow("name serves the built-in server") << "broadcastName" << "server/name" << absent << ""
                                                     << " Radio One " << " Radio One ";
    // The field loads from broadcast/name, so the value Old under server/name is not shown, and OK
    // overwrites it with the empty text.
    QTest::newRow("empty name empties the server's") << "broadcastName" << "server/name" << "Old" << "" << absent << "";
    QTest::newRow("genre") << "broadcastGenre" << "broadcast/genre" << absent << "" << "Jazz " << "Jazz ";
    QTest::newRow("genre serves the built-in server") << "broadcastGenre" << "server/genre" << absent << "" << "Jazz "
                                                      << "Jazz ";
    QTest::newRow("url kept as typed") << "broadcastUrl" << "broadcast/url" << absent << "" << " https://r.example/ "
                                       << " https://r.example/ ";
    QTest::newRow("description kept as typed") << "broadcastDescription" << "broadcast/description" << absent << ""
                                                << " The best " << " The best ";
    QTest::newRow("public") << "broadcastPublic" << "broadcast/public" << absent << "false" << "true" << "true";
    QTest::newRow("server on") << "serverEnabled" << "server/enabled" << absent << "false" << "true" << "true";
    QTest::newRow("server port") << "serverPort" << "server/port" << absent << "8000" << "8123" << "8123";
    // The key server/enabled is absent here, so the built-in server is off; its stored port is
    // still shown and survives OK.
    QTest::newRow("server port while off") << "serverPort" << "server/port" << "8200" << "8200" << absent << "8200";
    QTest::newRow("listeners") << "serverMaxListeners" << "server/maxListeners" << absent << "10" << "250" << "250";
    QTest::newRow("server bitrate not listed") << "serverBitrate" << "server/bitrate" << "100" << "64" << absent
                                               << "64";
    QTest::newRow("server bitrate") << "serverBitrate" << "server/bitrate" << absent << "128" << "192" << "192";
}

void SettingsDialogTest::nowPlayingPageKeys_data()
{
    addKeyColumns();
    QTest::newRow("enabled") << "nowPlayingEnabled" << "nowplaying/enabled" << absent << "false" << "true" << "true";
    QTest::newRow("path trimmed") << "nowPlayingPath" << "nowplaying/path" << absent << "" << "  /srv/rds/np.txt  "
                                  << "/srv/rds/np.txt";
    // The format keeps its blanks because they become part of the text written out; the path in
    // the row above is trimmed.
    QTest::newRow("format kept as typed") << "nowPlayingFormat" << "nowplaying/format" << absent
                                          << "%artist% - %title%" << " %title% " << " %title% ";
    // An empty format is a valid choice. It is stored as empty and not replaced by the default
    // format.
    QTest::newRow("empty format") << "nowPlayingFormat" << "nowplaying/format" << "%title%" << "%title%" << "" << "";
    QTest::newRow("length default") << "nowPlayingMaxLength" << "nowplaying/maxLength" << absent << "64" << "128"
                                    << "128";
    QTest::newRow("length too long") << "nowPlayingMaxLength" << "nowplaying/maxLength" << "300" << "256" << absent
                                     << "256";
    // The length runs from 0 to 256, so -1 is raised to 0 just as 300 above is cut to 256.
    QTest::newRow("length negative") << "nowPlayingMaxLength" << "nowplaying/maxLength" << "-1" << "0" << absent
                                     << "0";
    QTest::newRow("pad") << "nowPlayingPad" << "nowplaying/padForRds" << absent << "false" << "true" << "true";
    QTest::newRow("when stopped kept as typed") << "nowPlayingWhenStopped" << "nowplaying/whenStopped" << absent << ""
                                                << " Off air " << " Off air ";
}

void SettingsDialogTest::silencePageKeys_data()
{
    addKeyColumns();
    QTest::newRow("on") << "silenceEnabled" << "silence/enabled" << absent << "false" << "true" << "true";
    QTest::newRow("length default") << "silenceLength" << "silence/timeout" << absent << "10" << "45" << "45";
    QTest::newRow("length too long") << "silenceLength" << "silence/timeout" << "400" << "300" << absent << "300";
    // The shortest length is 1, so a stored 0 cannot survive a press of OK.
    QTest::newRow("length zero") << "silenceLength" << "silence/timeout" << "0" << "1" << absent << "1";
    // The slider counts hundredths: 0.05 is stored, 5 is shown, and saving divides by 100 again.
    QTest::newRow("threshold") << "silenceThreshold" << "silence/threshold" << "0.05" << "5" << absent << "0.05";
    // 0.5 would be step 50, but the slider ends at 20, so OK saves 20 / 100 = 0.2.
    QTest::newRow("threshold above the slider") << "silenceThreshold" << "silence/threshold" << "0.5" << "20" << absent
                                                << "0.2";
    // 0.025 is two and a half steps. It goes down to 2, not up to 3, and OK then stores 0.02 in
    // its place.
    QTest::newRow("threshold between steps") << "silenceThreshold" << "silence/threshold" << "0.025" << "2" << absent
                                             << "0.02";
    QTest::newRow("threshold moved") << "silenceThreshold" << "silence/threshold" << absent << "2" << "7" << "0.07";
    // An action number outside the known ones falls to 0, and OK overwrites the stored 7.
    QTest::newRow("unknown action") << "silenceAction" << "silence/action" << "7" << "0" << absent << "0";
    QTest::newRow("load a playlist") << "silenceAction" << "silence/action" << absent << "0" << "2" << "2";
    QTest::newRow("repeat") << "silenceAction" << "silence/action" << "1" << "1" << absent << "1";
    QTest::newRow("playlist trimmed") << "silencePlaylist" << "silence/playlist" << absent << ""
                                      << "  /srv/pl/dead air.m3u " << "/srv/pl/dead air.m3u";
    // Neither the detector nor the playlist action is switched on in this row, yet the path is
    // written back, so switching the feature off does not lose it.
    QTest::newRow("playlist kept while disabled") << "silencePlaylist" << "silence/playlist" << "/srv/a.m3u"
                                                  << "/srv/a.m3u" << absent << "/srv/a.m3u";
    // Each slider step k is saved as k/100 and shows as k again.
    for (int step = 0; step <= 20; ++step) {
        // This gives the short form of the number, such as 0 for step 0, 0.07 for step 7 and 0.1
        // for step 10. The saved value is compared as text, so 0.10 would not match.
        const QString threshold = QString::number(step / 100.0);
        QTest::addRow("threshold step %d", step) << "silenceThreshold" << "silence/threshold" << threshold
                                                 << QString::number(step) << absent << threshold;
    }
}

void SettingsDialogTest::dtmfPageKeys_data()
{
    addKeyColumns();
    QTest::newRow("source default") << "dtmfSource" << "dtmf/source" << absent << "off" << "url" << "url";
    // Sources are matched by exact case: MIC in capitals is not recognised and falls to off.
    QTest::newRow("source in capitals") << "dtmfSource" << "dtmf/source" << "MIC" << "off" << absent << "off";
    QTest::newRow("line-in") << "dtmfSource" << "dtmf/source" << "line" << "line" << absent << "line";
    QTest::newRow("url trimmed") << "dtmfUrl" << "dtmf/url" << absent << "" << " http://relay.example/stream "
                                 << "http://relay.example/stream";
    QTest::newRow("level too low") << "dtmfMinLevel" << "dtmf/minLevel" << "0" << "1" << absent << "1";
    QTest::newRow("level") << "dtmfMinLevel" << "dtmf/minLevel" << absent << "2" << "9" << "9";
    QTest::newRow("before") << "dtmfBeforeMin" << "dtmf/beforeMin" << absent << "5" << "12" << "12";
    // 75 is cut to 60, the most this field allows, and OK stores the cut value.
    QTest::newRow("after") << "dtmfAfterMin" << "dtmf/afterMin" << "75" << "60" << absent << "60";
    QTest::newRow("delay too long") << "dtmfDelaySec" << "dtmf/delaySec" << "900" << "300" << absent << "300";
}

void SettingsDialogTest::apiPageKeys_data()
{
    addKeyColumns();
    QTest::newRow("enabled") << "apiEnabled" << "api/enabled" << absent << "false" << "true" << "true";
    QTest::newRow("port default") << "apiPort" << "api/port" << absent << "9001" << "9443" << "9443";
    // Unlike the broadcast port, which may end as 0, this field does not go below 1.
    QTest::newRow("port zero") << "apiPort" << "api/port" << "0" << "1" << absent << "1";
    QTest::newRow("local only") << "apiLocalOnly" << "api/localhostOnly" << absent << "true" << "false" << "false";
    QTest::newRow("user kept as typed") << "apiUsername" << "api/username" << absent << "" << " ops " << " ops ";
    QTest::newRow("https") << "apiHttps" << "api/https" << absent << "false" << "true" << "true";
    // The certificate path keeps its outer blanks, unlike the now-playing path and the voice-track
    // folder, which are trimmed.
    QTest::newRow("certificate kept as typed") << "apiCertFile" << "api/certFile" << absent << ""
                                               << " /etc/ov/cert.pem " << " /etc/ov/cert.pem ";
    // HTTPS is off here, so the key file field is disabled; its stored path is shown and saved all
    // the same.
    QTest::newRow("key kept while disabled") << "apiKeyFile" << "api/keyFile" << "/etc/ov/key.pem" << "/etc/ov/key.pem"
                                             << absent << "/etc/ov/key.pem";
    // This permission has to be granted by hand: a new store shows it off, and an untouched OK
    // writes an explicit false.
    QTest::newRow("system commands off by default")
        << "apiAllowSystemCommands" << "api/allowSystemCommands" << absent << "false" << absent << "false";
    QTest::newRow("system commands allowed") << "apiAllowSystemCommands" << "api/allowSystemCommands" << absent
                                             << "false" << "true" << "true";
    QTest::newRow("system commands taken back") << "apiAllowSystemCommands" << "api/allowSystemCommands" << "true"
                                                << "true" << "false" << "false";
}

void SettingsDialogTest::okWithoutChangesWritesEveryKeyOnce()
{
    SettingsDialog dialog;
    QSignalSpy changed(&dialog, &SettingsDialog::settingsChanged);
    pressOk(dialog);
    QCOMPARE(changed.count(), 1);
    // Each listed key must hold its listed text, and a failure names the key and the value found.
    // A new setting needs an entry in the list to be checked here.
    for (const auto& [key, value] : keysWrittenByOk)
        QVERIFY2(storedText(key) == value, qPrintable(key + QStringLiteral(": ") + storedText(key)));
    // The folder stands apart from the list because its value is known only at run time.
    QCOMPARE(storedText(QStringLiteral("voicetrack/folder")), VoiceTrackFolder::defaultFolder());
    // Neither an empty endpoint nor an untouched password is stored.
    QCOMPARE(storedText(QStringLiteral("updates/url")), absent);
    // An empty password field means no change, so OK must not store a hash for it; a hash of the
    // empty text would set a password nobody chose.
    QCOMPARE(storedText(QStringLiteral("security/settingsHash")), absent);
    QCOMPARE(storedText(QStringLiteral("security/schedulerHash")), absent);
    // These two belong in the credential store. They are looked up here to show that OK leaves no
    // trace of them in the ordinary settings.
    QCOMPARE(storedText(QStringLiteral("api/password")), absent);
    QCOMPARE(storedText(QStringLiteral("broadcast/password")), absent);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void SettingsDialogTest::cancelWritesNothing()
{
    // One value is stored beforehand, so the test can tell an overwritten key from an added one.
    QSettings().setValue(QStringLiteral("audio/defaultVolume"), 55);
    SettingsDialog dialog;
    QSignalSpy changed(&dialog, &SettingsDialog::settingsChanged);
    change(dialog.findChild<QWidget*>(QStringLiteral("defaultVolume")), QStringLiteral("20"));
    change(dialog.findChild<QWidget*>(QStringLiteral("silenceEnabled")), QStringLiteral("true"));
    dialog.findChild<QLineEdit*>(QStringLiteral("securitySettingsPassword"))->setText(QStringLiteral("pw"));
    pressCancel(dialog);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Comparing the full list of keys catches a write from any page, including a hash for the
    // password typed above.
    QCOMPARE(QSettings().allKeys(), QStringList{"audio/defaultVolume"});
    QCOMPARE(storedText(QStringLiteral("audio/defaultVolume")), QStringLiteral("55"));
}

// The settings file is flushed before the access lock is asked, and the
// Broadcast and Silence detector owners come last: while the Security page
// asks for the current Event Scheduler password, the earlier pages are on
// disk and the later ones not yet written. settingsChanged comes once, after
// everything, the credential store included.
void SettingsDialogTest::ownersSaveInOrderAndChangesAreAnnouncedOnce()
{
    // A password has to exist and the area has to be locked again, or the dialog would have no
    // reason to ask for the current one.
    QVERIFY(AccessLock::setPassword(AccessLock::SchedulerArea, QStringLiteral("old")));
    AccessLock::lockAll();
    // Whatever the preparation wrote is put on disk first, so the values found in the file during
    // the prompt come from the dialog's own flush.
    QSettings().sync();

    SettingsDialog dialog;
    // Two values from pages saved before the prompt and two from owners saved after it: the API
    // port and the fade in against the server port and the silence length.
    change(dialog.findChild<QWidget*>(QStringLiteral("apiPort")), QStringLiteral("9555"));
    change(dialog.findChild<QWidget*>(QStringLiteral("fadeInMs")), QStringLiteral("900"));
    change(dialog.findChild<QWidget*>(QStringLiteral("serverPort")), QStringLiteral("8555"));
    change(dialog.findChild<QWidget*>(QStringLiteral("silenceLength")), QStringLiteral("55"));
    change(dialog.findChild<QWidget*>(QStringLiteral("apiPassword")), QStringLiteral("api-secret"));
    // Typing a new Event Scheduler password is what makes the dialog ask for the old one during
    // OK.
    dialog.findChild<QLineEdit*>(QStringLiteral("securitySchedulerPassword"))->setText(QStringLiteral("new"));

    QByteArray diskDuringPrompt;
    QString serverPortDuringPrompt;
    ModalAnswers answers;
    // This runs inside the prompt, while pressOk is still on the stack. Both readings must come
    // before the answer is typed, since saving goes on once the prompt closes. The captured locals
    // are declared outside, so they are alive at that time.
    answers.then([&](QWidget* prompt) {
        diskDuringPrompt = settingsFileOnDisk();
        serverPortDuringPrompt = storedText(QStringLiteral("server/port"));
        ModalAnswers::type(QStringLiteral("old"))(prompt);
    });

    QStringList seenAtAnnouncement;
    // Values are appended, not assigned, so a second announcement would leave six entries where
    // the comparison below expects three.
    connect(&dialog, &SettingsDialog::settingsChanged, this, [&] {
        seenAtAnnouncement << storedText(QStringLiteral("silence/timeout")) << storedText(QStringLiteral("server/port"))
                           << QString::number(AccessLock::checkPassword(AccessLock::SchedulerArea,
                                                                        QStringLiteral("new")));
    });
    pressOk(dialog);

    QCOMPARE(answers.seen(), QStringList{"Event Scheduler locked | Enter the current Event Scheduler password:"});
    // Other groups have a port key too, so the changed value 9555 is what identifies the API port
    // in the raw file.
    QVERIFY(diskDuringPrompt.contains("port=9555"));
    QVERIFY(diskDuringPrompt.contains("fadeInMs=900"));
    // The silence length is stored under the key timeout. Its total absence from the file shows
    // that its owner had not been flushed when the prompt opened.
    QVERIFY(!diskDuringPrompt.contains("timeout="));
    // This was read from the store and not from the file, so the server port had not been set at
    // all, not merely left unflushed.
    QCOMPARE(serverPortDuringPrompt, absent);
    // The last entry is the password check turned into a number: 1 means the new password was
    // already valid when the signal came.
    QCOMPARE(seenAtAnnouncement, QStringList({"55", "8555", "1"}));
    // The API password goes to the credential store; its plain text must not appear in the
    // settings file even after the whole save.
    QVERIFY(!settingsFileOnDisk().contains("api-secret"));
}

// A wrong current password refuses the Event Scheduler change; everything
// else is still saved and announced, and the refusal is reported.
void SettingsDialogTest::aFailingOwnerLeavesTheOthersApplied()
{
    QVERIFY(AccessLock::setPassword(AccessLock::SchedulerArea, QStringLiteral("old")));
    // The stored hash is kept so that the end of the test can show it unchanged, not merely
    // present.
    const QString before = storedText(AccessLock::settingsKey(AccessLock::SchedulerArea));
    AccessLock::lockAll();

    SettingsDialog dialog;
    dialog.findChild<QLineEdit*>(QStringLiteral("securitySchedulerPassword"))->setText(QStringLiteral("new"));
    // The Settings area has no password yet, so this change needs no prompt. It must succeed
    // although its neighbour on the same page is refused.
    dialog.findChild<QLineEdit*>(QStringLiteral("securitySettingsPassword"))->setText(QStringLiteral("settings"));
    change(dialog.findChild<QWidget*>(QStringLiteral("silenceLength")), QStringLiteral("42"));
    // Silence and Broadcast are saved after the Security page, so their values show that the
    // refusal did not stop the later owners.
    change(dialog.findChild<QWidget*>(QStringLiteral("broadcastMount")), QStringLiteral("/after"));
    QSignalSpy changed(&dialog, &SettingsDialog::settingsChanged);

    ModalAnswers answers;
    // Three windows follow one another: the password prompt, the box saying the password was
    // wrong, and the closing report. The answers are used in this order.
    answers.then(ModalAnswers::type(QStringLiteral("guess")))
        .then(ModalAnswers::acknowledge())
        .then(ModalAnswers::acknowledge());
    // The expected warning must be registered before OK. Qt Test also fails the test if the
    // message does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Event Scheduler password was not changed")));
    pressOk(dialog);

    // With all three answers used up, the list of windows seen has at least three entries, which
    // the indexes below rely on.
    QCOMPARE(answers.unanswered(), 0);
    QCOMPARE(answers.seen().at(1), QStringLiteral("Access denied | Incorrect password."));
    QVERIFY(answers.seen().at(2).startsWith(QStringLiteral("Settings | Not everything could be saved")));
    QVERIFY(answers.seen().at(2).contains(QStringLiteral("the current password was wrong")));
    QCOMPARE(storedText(AccessLock::settingsKey(AccessLock::SchedulerArea)), before);
    // A wrong guess must not open the area either.
    QVERIFY(AccessLock::isLocked(AccessLock::SchedulerArea));
    QVERIFY(AccessLock::checkPassword(AccessLock::SettingsArea, QStringLiteral("settings")));
    QCOMPARE(storedText(QStringLiteral("silence/timeout")), QStringLiteral("42"));
    QCOMPARE(storedText(QStringLiteral("broadcast/mount")), QStringLiteral("/after"));
    QCOMPARE(changed.count(), 1);
}

void SettingsDialogTest::anUnwritableSettingsFileIsReported()
{
    const QString path = QSettings().fileName();
    SettingsDialog dialog;
    QSignalSpy changed(&dialog, &SettingsDialog::settingsChanged);
    // The file is replaced by a directory of the same name. That blocks writing even for a user
    // whom file permissions would not stop.
    QFile::remove(path);
    QVERIFY(QDir().mkpath(path));

    ModalAnswers answers;
    answers.then(ModalAnswers::acknowledge());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not be written")));
    pressOk(dialog);
    // The directory is removed before the checks, because a failing check returns at once and
    // would leave it in the way of the tests that follow.
    QVERIFY(QDir(path).removeRecursively());

    // The changes are announced even though the file could not be written.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(answers.seen().size(), 1);
    QVERIFY(answers.seen().first().contains(QStringLiteral("The settings file %1 could not be written").arg(path)));
}

// The update address field's only explanation is its placeholder: at the
// dialog's own size it is shown whole, not cut.
void SettingsDialogTest::theUpdateAddressPlaceholderShowsWhole()
{
    SettingsDialog dialog;
    // The field lies on the General page, and a widget on a page that is not current does not
    // count as visible.
    dialog.selectPage(QStringLiteral("General"));
    dialog.show();
    // Widths are final only once the layout has run for a shown window; measuring earlier would
    // compare against a provisional size.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("updateEndpoint"));
    QVERIFY(field && field->isVisible());
    // A line edit draws its placeholder only while it is empty, so a stored address would make the
    // measurement pointless.
    QVERIFY(field->text().isEmpty());
    // The room the line edit gives its text: inside its frame and the
    // style's side margins (2 px each) and its own text margins.
    const int frame = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, field);
    const QMargins margins = field->textMargins();
    // With a field 400 px wide, a frame of 1 px and no text margins, 400 - 2 - 4 leaves 394 px for
    // the text.
    const int room = field->width() - 2 * frame - 4 - margins.left() - margins.right();
    QVERIFY2(field->fontMetrics().horizontalAdvance(field->placeholderText()) <= room,
             qPrintable(QStringLiteral("%1 > %2").arg(field->fontMetrics().horizontalAdvance(field->placeholderText()))
                            .arg(room)));
    // The tool tip repeats the explanation, which keeps it within reach once a typed address hides
    // the placeholder.
    QCOMPARE(field->toolTip(), field->placeholderText());
    // The limit keeps the placeholder from being made to fit simply by widening the dialog.
    QVERIFY(dialog.width() <= 1280);
}

void SettingsDialogTest::aPathWithANulIsNotStored_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("key");
    // This is the start of the expected report line, naming the page and the field. The test
    // appends the reason and the path to it.
    QTest::addColumn<QString>("problem");
    QTest::newRow("now-playing file") << "nowPlayingPath" << "nowplaying/path" << "Now Playing: the file was not saved";
    QTest::newRow("voice-track folder") << "voiceTrackFolder" << "voicetrack/folder"
                                        << "General: the Voice Track folder was not saved";
    QTest::newRow("API certificate") << "apiCertFile" << "api/certFile" << "API: the certificate file was not saved";
    QTest::newRow("API key") << "apiKeyFile" << "api/keyFile" << "API: the key file was not saved";
    QTest::newRow("silence playlist") << "silencePlaylist" << "silence/playlist" << "Silence: the playlist was not saved";
}

// A path typed with a NUL character would name another file to the system:
// it is not stored, the one stored before stays, and the report says why;
// everything else on the pages is saved.
void SettingsDialogTest::aPathWithANulIsNotStored()
{
    QFETCH(QString, widget);
    QFETCH(QString, key);
    QFETCH(QString, problem);
    clearSettings();
    // The earlier path lets the end of the test tell a refused save from one that stored an empty
    // or shortened path.
    QSettings().setValue(key, QStringLiteral("/srv/before"));

    SettingsDialog dialog;
    auto* field = dialog.findChild<QLineEdit*>(widget);
    QVERIFY2(field, qPrintable(widget));
    // Some of these fields are disabled while their feature is off. Enabling the field directly
    // leaves the feature's own setting alone.
    field->setEnabled(true);
    // QString keeps the NUL as an ordinary character, but a C string ends there: the text seems to
    // name a .txt file while the system would open /srv/autostart.desktop.
    field->setText(QStringLiteral("/srv/autostart.desktop") + QChar(u'\0') + QStringLiteral(".txt"));
    change(dialog.findChild<QWidget*>(QStringLiteral("broadcastMount")), QStringLiteral("/after"));
    ModalAnswers answers;
    answers.then(ModalAnswers::acknowledge());
    // The message is plain text used as a pattern, so it is escaped to match literally.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(problem)));
    pressOk(dialog);

    QCOMPARE(answers.unanswered(), 0);
    QVERIFY(answers.seen().at(0).startsWith(QStringLiteral("Settings | Not everything could be saved")));
    // The report spells the NUL as a backslash followed by 0, so the operator can see where it
    // sits in the path.
    QVERIFY2(answers.seen().at(0).contains(problem + QStringLiteral(": the path holds a NUL character: "
                                                                    "/srv/autostart.desktop\\0.txt")),
             qPrintable(answers.seen().at(0)));
    QCOMPARE(storedText(key), QStringLiteral("/srv/before"));
    // The mount comes from another page, and its new value shows that one refused path does not
    // hold back the rest.
    QCOMPARE(storedText(QStringLiteral("broadcast/mount")), QStringLiteral("/after"));
}

// The test class is declared in this source file and uses Q_OBJECT, so the moc output has to be
// included here, after the class definition.
OV_TEST_MAIN(SettingsDialogTest)
#include "tst_settingsdialog.moc"
