/*
 * Drives the settings dialog the way an operator would and checks what its pages show, enable, ask
 * and store. A typical test prepares the settings, the access lock or the credential store, opens
 * a SettingsDialog, reaches its widgets by object name, and compares labels, fields or stored
 * values afterwards. Those three stores are shared by the whole process, so init() clears them
 * before each test function and each data row. Where a click opens a modal box, the answers have
 * to be queued in ModalAnswers before the click. The case of a hanging credential store runs in a
 * separate settings_probe process against a private Secret Service that the test can pause.
 */
#include "AccessLock.h"
#include "ApiExamples.h"
#include "ApiPassword.h"
#include "CredentialStore.h"
#include "ModalAnswers.h"
#include "PrivateSecretService.h"
#include "SettingsDialog.h"
#include "SettingsDialogDriver.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "pages/PasswordField.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>

#include <algorithm>

using namespace SettingsDialogDriver;

namespace {

// Searches all descendants of the dialog, so a widget is found whichever page holds it. The result
// is null when no child has both that name and that type; the plain QWidget default is enough for
// checks such as isEnabled().
template<typename Widget = QWidget>
Widget* find(SettingsDialog& dialog, const QString& name)
{
    return dialog.findChild<Widget*>(name);
}

QString labelText(SettingsDialog& dialog, const QString& name)
{
    // A missing label gives a text with its name in it, so the comparison fails with a readable
    // message instead of a crash on a null pointer.
    auto* label = find<QLabel>(dialog, name);
    return label ? label->text() : QStringLiteral("<no label %1>").arg(name);
}

// The button must exist. A disabled button ignores click(), and the slots of an enabled one run
// before click() returns, including a modal box they open, which is why answers are queued first.
void click(SettingsDialog& dialog, const QString& button)
{
    find<QPushButton>(dialog, button)->click();
}

// The row of an action in the hot-key table.
int hotKeyRow(QTableWidget* table, const QString& id)
{
    // The action id is kept in the user data of the shortcut column, so the lookup does not depend
    // on the displayed action name or on the row order.
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 1)->data(Qt::UserRole).toString() == id)
            return row;
    }
    return -1;
}

// The id must be one the table lists: for an unknown id hotKeyRow() gives -1, and the table has no
// item there to take a text from.
QString shortcutCell(QTableWidget* table, const QString& id)
{
    return table->item(hotKeyRow(table, id), 1)->text();
}

// Marks a cancelled box in the data tables. An empty string could not serve, because typing
// nothing and accepting is a different answer, one that disables a hot key.
const QString cancelled = QStringLiteral("<cancel>");

// Turns a data column into an answer: the cancel marker becomes a cancel, and other text, the
// empty one included, is typed and accepted.
ModalAnswers::Answer typedOrCancelled(const QString& text)
{
    return text == cancelled ? ModalAnswers::cancel() : ModalAnswers::type(text);
}

// Makes a file with one byte in it, so that a file chooser has something existing to pick. The
// QFile closes when it goes out of scope, before the caller uses the path.
QString newFile(const QString& folder, const QString& name)
{
    const QString path = TestEnvironment::makeFolder(folder) + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("x");
    return path;
}

// The probe program is looked for beside the test executable, so both have to be built into the
// same folder.
QString settingsProbe()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/settings_probe");
}

// The "name=value" lines of one settings_probe run in `environment`.
QHash<QString, QString> runSettingsProbe(const QStringList& arguments, const QProcessEnvironment& environment)
{
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(settingsProbe(), arguments);
    // A probe that hangs is killed after 60 s, and what it printed until then is still parsed. A
    // name that was not printed reads as an empty string, so the caller's comparison fails.
    if (!probe.waitForFinished(60000)) {
        probe.kill();
        probe.waitForFinished(2000);
    }
    QHash<QString, QString> values;
    for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // Splits at the first equals sign, so a value may contain further ones: "a=b=c" gives
        // "b=c" under "a". Lines without a name or without the sign are skipped, and a repeated
        // name keeps its last value.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1));
    }
    return values;
}

}  // namespace

// QtTest runs the private slots as tests in the order declared here. A slot ending in _data fills
// the table for the slot of the same name without that ending, which then runs once for each row,
// so both names must change together.
class SettingsPagesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void labelsFollowTheirControls();
    void enablingRules_data();
    void enablingRules();
    void enabledAtOpening_data();
    void enabledAtOpening();
    void nowPlayingPreview_data();
    void nowPlayingPreview();
    void apiExamples_data();
    void apiExamples();
    void apiPageShowsThePasswordOnlyOnRequest();
    void generatedPasswords();
    void generateOnThePage();
    void passwordsLiveInTheCredentialStore();
    void anUnreadPasswordGivesWayOnlyToANewOne();
    void aStoredPasswordComesWhenTheStoreAnswers();
    void passwordsThatCouldNotBeReadAreKept_data();
    void passwordsThatCouldNotBeReadAreKept();
    void hotKeyTable();
    void assignTypedHotKey_data();
    void assignTypedHotKey();
    void aDisabledActionFreesItsKey();
    void hotKeysNeedAnAction();
    void resetRestoresEveryDefault();
    void hotKeysAreStoredAtOnce();
    void securityStatus();
    void securitySaves_data();
    void securitySaves();
    void aProtectedAreaAsksForItsCurrentPassword_data();
    void aProtectedAreaAsksForItsCurrentPassword();
    void fileChoosers_data();
    void fileChoosers();
};

void SettingsPagesTest::initTestCase()
{
    // A failure here makes QtTest skip all the test functions. The check is for a bus address in
    // the environment; it does not contact the bus.
    QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
             "no session bus with a Secret Service: run the tests through scripts/test.sh");
}

// Nothing of ours stays in the Secret Service, whoever's it is.
void SettingsPagesTest::cleanupTestCase()
{
    CredentialStore::write(QStringLiteral("api/password"), QString());
    CredentialStore::write(QStringLiteral("broadcast/password"), QString());
}

// QtTest calls this before each test function and again before each data row, so no row sees what
// another one stored. The areas are locked as well, because setting a password in an earlier test
// leaves its area unlocked.
void SettingsPagesTest::init()
{
    clearSettings();
    AccessLock::lockAll();
    CredentialStore::write(QStringLiteral("api/password"), QString());
    CredentialStore::write(QStringLiteral("broadcast/password"), QString());
}

void SettingsPagesTest::labelsFollowTheirControls()
{
    QSettings settings;
    // Both values lie beyond what the controls can show, to see how the dialog treats them. They
    // are stored before the dialog is built, because it takes its values from the settings when it
    // opens.
    settings.setValue(QStringLiteral("silence/timeout"), 400);
    settings.setValue(QStringLiteral("silence/threshold"), 0.5);
    SettingsDialog dialog;
    // Nothing is stored for the volume, so 80% is the default.
    QCOMPARE(labelText(dialog, "defaultVolumeLabel"), QStringLiteral("80%"));
    change(find(dialog, "defaultVolume"), "0");
    QCOMPARE(labelText(dialog, "defaultVolumeLabel"), QStringLiteral("0%"));

    // The threshold label shows the stored value, not the slider's step.
    QCOMPARE(labelText(dialog, "silenceLengthLabel"), QStringLiteral("300 s"));
    // The slider works in hundredths: the stored 0.5 would be step 50, but the slider stands at
    // 20, while the label still reads 0.50. Once the slider moves to 7, the label follows it and
    // reads 0.07.
    QCOMPARE(shown(find(dialog, "silenceThreshold")), QStringLiteral("20"));
    QCOMPARE(labelText(dialog, "silenceThresholdLabel"), QStringLiteral("0.50"));
    change(find(dialog, "silenceThreshold"), "7");
    QCOMPARE(labelText(dialog, "silenceThresholdLabel"), QStringLiteral("0.07"));
    change(find(dialog, "silenceLength"), "1");
    QCOMPARE(labelText(dialog, "silenceLengthLabel"), QStringLiteral("1 s"));
}

// Each row sets one control to one value and lists the widgets that must then be enabled and those
// that must be disabled. An empty list means that the row makes no claim on that side.
void SettingsPagesTest::enablingRules_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<QStringList>("disabled");

    QTest::newRow("crossfading on") << "crossfadeEnabled" << "true" << QStringList{"fadeInMs", "fadeOutMs"}
                                    << QStringList{};
    QTest::newRow("crossfading off") << "crossfadeEnabled" << "false" << QStringList{}
                                     << QStringList{"fadeInMs", "fadeOutMs"};
    QTest::newRow("load a playlist on silence") << "silenceAction" << "2"
                                                << QStringList{"silencePlaylist", "silencePlaylistBrowse"}
                                                << QStringList{};
    QTest::newRow("repeat on silence") << "silenceAction" << "1" << QStringList{}
                                       << QStringList{"silencePlaylist", "silencePlaylistBrowse"};
    QTest::newRow("DTMF from a stream") << "dtmfSource" << "url" << QStringList{"dtmfUrl"} << QStringList{};
    QTest::newRow("DTMF from line-in") << "dtmfSource" << "line" << QStringList{} << QStringList{"dtmfUrl"};
    QTest::newRow("own mix") << "broadcastOwnMix" << "true" << QStringList{} << QStringList{"broadcastInputDevice"};
    QTest::newRow("capture device") << "broadcastOwnMix" << "false" << QStringList{"broadcastInputDevice"}
                                    << QStringList{};
    QTest::newRow("HTTPS") << "apiHttps" << "true" << QStringList{"apiCertFile", "apiKeyFile", "apiCertBrowse"}
                           << QStringList{};
    // With HTTPS off the two path fields are disabled, but their browse buttons stay usable, so
    // the files can be chosen before HTTPS is switched on. fileChoosers() relies on this for the
    // key file.
    QTest::newRow("plain HTTP") << "apiHttps" << "false" << QStringList{"apiCertBrowse", "apiKeyBrowse"}
                                << QStringList{"apiCertFile", "apiKeyFile"};
    QTest::newRow("built-in server off") << "serverEnabled" << "false" << QStringList{}
                                         << QStringList{"serverPort", "serverMaxListeners", "serverBitrate"};
}

void SettingsPagesTest::enablingRules()
{
    QFETCH(QString, control);
    QFETCH(QString, value);
    QFETCH(QStringList, enabled);
    QFETCH(QStringList, disabled);

    SettingsDialog dialog;
    // From the other state first, so the rule must act.
    change(find(dialog, control), value == QLatin1String("true") ? "false" : value == QLatin1String("false") ? "true"
                                                                                                              : "0");
    // The DTMF source takes words instead of true, false or a number, so it needs an opposite of
    // its own: "url" is reached from "off", and "line" is reached from "url", where the address
    // field is enabled.
    if (control == QLatin1String("dtmfSource"))
        change(find(dialog, control), value == QLatin1String("url") ? "off" : "url");
    change(find(dialog, control), value);
    for (const QString& name : enabled)
        QVERIFY2(find(dialog, name)->isEnabled(), qPrintable(name));
    for (const QString& name : disabled)
        QVERIFY2(!find(dialog, name)->isEnabled(), qPrintable(name));
}

// The counterpart of enablingRules() for stored values: here no control is touched, so the state
// must already be right when the dialog has loaded its settings.
void SettingsPagesTest::enabledAtOpening_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("fades without crossfading") << "playback/crossfadeEnabled" << "false" << "fadeInMs" << false;
    QTest::newRow("fades with crossfading") << "playback/crossfadeEnabled" << "true" << "fadeOutMs" << true;
    QTest::newRow("silence playlist by default") << "silence/action" << "0" << "silencePlaylist" << false;
    QTest::newRow("silence playlist to load") << "silence/action" << "2" << "silencePlaylistBrowse" << true;
    QTest::newRow("DTMF stream URL by default") << "dtmf/source" << "off" << "dtmfUrl" << false;
    QTest::newRow("DTMF stream URL") << "dtmf/source" << "url" << "dtmfUrl" << true;
    QTest::newRow("source device with own mix") << "broadcast/internalMix" << "true" << "broadcastInputDevice" << false;
    QTest::newRow("certificate by default") << "api/https" << "false" << "apiCertFile" << false;
    QTest::newRow("certificate with HTTPS") << "api/https" << "true" << "apiKeyFile" << true;
}

void SettingsPagesTest::enabledAtOpening()
{
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QString, widget);
    QFETCH(bool, enabled);

    // QSettings objects in one process share their values, so the dialog sees this one although
    // the temporary object is gone by then.
    QSettings().setValue(key, stored);
    SettingsDialog dialog;
    QCOMPARE(find(dialog, widget)->isEnabled(), enabled);
}

void SettingsPagesTest::nowPlayingPreview_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<bool>("pad");
    QTest::addColumn<QString>("preview");

    // This text has 30 characters, so the padded row below expects 34 blanks after it to reach 64.
    const QString line = QStringLiteral("The Example Band - Sample Song");
    QTest::newRow("the default format") << "%artist% - %title%" << 64 << false << line;
    QTest::newRow("padded to 64") << "%artist% - %title%" << 64 << true << line.leftJustified(64, QLatin1Char(' '));
    // A length of 0 means no limit, which leaves no width to pad to, so the ticked pad changes
    // nothing.
    QTest::newRow("no limit is never padded") << "%artist% - %title%" << 0 << true << line;
    // The limit counts characters and may cut inside a word: "The " and "Exampl" make 10.
    QTest::newRow("cut") << "%artist% - %title%" << 10 << false << "The Exampl";
    QTest::newRow("album, year and length") << "%album% (%year%) %duration%" << 64 << false
                                            << "Demo Album (2024) 03:35";
    QTest::newRow("no file behind the example") << "%filename%" << 64 << false << "";
    QTest::newRow("empty format") << "" << 64 << false << "";
    // The label's raw text is compared, so the tags and the ampersand must arrive there unescaped.
    QTest::newRow("markup shows as typed") << "<b>%title%</b> & co" << 0 << false << "<b>Sample Song</b> & co";
}

void SettingsPagesTest::nowPlayingPreview()
{
    QFETCH(QString, format);
    QFETCH(int, maxLength);
    QFETCH(bool, pad);
    QFETCH(QString, preview);

    SettingsDialog dialog;
    change(find(dialog, "nowPlayingFormat"), format);
    change(find(dialog, "nowPlayingMaxLength"), QString::number(maxLength));
    change(find(dialog, "nowPlayingPad"), pad ? "true" : "false");
    // The brackets in the preview make trailing blanks visible, so padding can be told from an
    // unpadded line.
    QCOMPARE(labelText(dialog, "nowPlayingPreview"), QStringLiteral("Preview: [%1]").arg(preview));
    // Unticking the pad takes the blanks away at once.
    change(find(dialog, "nowPlayingPad"), "false");
    // trimmed() is enough to get the unpadded text, because the padded example has blanks only at
    // its end. In the row with no limit nothing was padded, so the same preview is expected again.
    QCOMPARE(labelText(dialog, "nowPlayingPreview"),
             QStringLiteral("Preview: [%1]").arg(pad && maxLength > 0 ? preview.trimmed() : preview));
    // A spin box shows its special text in place of the number while it stands at its minimum.
    QCOMPARE(find<QSpinBox>(dialog, "nowPlayingMaxLength")->specialValueText(), QStringLiteral("no limit"));
}

// The expected addresses are written as HTML source, so the separator between parameters is
// "&amp;" and not a bare ampersand.
void SettingsPagesTest::apiExamples_data()
{
    QTest::addColumn<bool>("localOnly");
    QTest::addColumn<bool>("https");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("next");  // the first example's URL as shown

    // With no user name the user parameter is left out altogether, while an empty password leaves
    // the word PASSWORD in its place.
    QTest::newRow("defaults") << true << false << 9001 << ""
                              << ""
                              << "http://127.0.0.1:9001/?pass=PASSWORD&amp;cmd=next";
    // When other computers may connect, the loopback address would be of no use to them, so the
    // host is a placeholder, with its angle brackets escaped so that they show as text.
    QTest::newRow("any computer") << false << false << 9001 << "" << ""
                                  << "http://&lt;this-pc&gt;:9001/?pass=PASSWORD&amp;cmd=next";
    QTest::newRow("HTTPS on another port") << true << true << 9443 << "" << ""
                                           << "https://127.0.0.1:9443/?pass=PASSWORD&amp;cmd=next";
    QTest::newRow("user name") << true << false << 9001 << "ops" << "Zq8"
                               << "http://127.0.0.1:9001/?user=ops&amp;pass=Zq8&amp;cmd=next";
    // The markup characters in the user name and the password must come out as entities, or a rich
    // text label would take "<x>" for a tag.
    QTest::newRow("markup in the values") << true << false << 9001 << "a&b" << "<x>&\"y\""
                                          << "http://127.0.0.1:9001/?user=a&amp;b&amp;pass=&lt;x&gt;&amp;&quot;y&quot;"
                                             "&amp;cmd=next";
    // Values that look like QString::arg() markers must come through untouched. Filling a template
    // with one arg() call after another would take the "%2" of the user name for a place still to
    // be filled.
    QTest::newRow("placeholders in a value") << true << false << 9001 << "%2" << "%1%20"
                                             << "http://127.0.0.1:9001/?user=%2&amp;pass=%1%20&amp;cmd=next";
}

void SettingsPagesTest::apiExamples()
{
    QFETCH(bool, localOnly);
    QFETCH(bool, https);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, next);

    const QString html = ApiExamples{localOnly, https, port, user, password}.html();
    const QString base = next.left(next.indexOf(QStringLiteral("&amp;cmd=next")));
    // One replace() fills all three places and does not search the inserted text again, so an
    // address that contains "%1" itself stays whole. The "%20" in "play%201" is an encoded blank,
    // giving the command "play 1".
    QCOMPARE(html, QStringLiteral("<b>Examples</b><br>Next track: <code>%1&amp;cmd=next</code><br>Play track 1: "
                                  "<code>%1&amp;cmd=play%201</code><br>Playback info: "
                                  "<code>%1&amp;action=playbackinfo</code>")
                       .replace(QStringLiteral("%1"), base));
}

void SettingsPagesTest::apiPageShowsThePasswordOnlyOnRequest()
{
    SettingsDialog dialog;
    auto* password = find<QLineEdit>(dialog, "apiPassword");
    auto* show = find<QCheckBox>(dialog, "apiPasswordShow");
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(find<QLineEdit>(dialog, "broadcastPassword")->echoMode(), QLineEdit::Password);

    password->setText(QStringLiteral("s3cret"));
    // While the entry is masked, the examples show the word PASSWORD even though a password is
    // set; otherwise the label would reveal what the entry hides.
    QVERIFY(labelText(dialog, "apiExamples").contains(QStringLiteral("pass=PASSWORD&amp;cmd=next")));
    QVERIFY(!labelText(dialog, "apiExamples").contains(QStringLiteral("s3cret")));
    show->setChecked(true);
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    // Apart from the password these are the default values of the page: local only, plain HTTP,
    // port 9001 and no user name.
    QCOMPARE(labelText(dialog, "apiExamples"), (ApiExamples{true, false, 9001, QString(), "s3cret"}.html()));
    change(find(dialog, "apiLocalOnly"), "false");
    change(find(dialog, "apiUsername"), "ops");
    // With the password showing, a change to another control must rebuild the examples at once and
    // keep the password in them.
    QCOMPARE(labelText(dialog, "apiExamples"), (ApiExamples{false, false, 9001, "ops", "s3cret"}.html()));
    show->setChecked(false);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    // Hiding the password again gives the same text as an empty one, so the word PASSWORD returns
    // while the user name stays.
    QCOMPARE(labelText(dialog, "apiExamples"), (ApiExamples{false, false, 9001, "ops", QString()}.html()));

    find<QCheckBox>(dialog, "broadcastPasswordShow")->setChecked(true);
    QCOMPARE(find<QLineEdit>(dialog, "broadcastPassword")->echoMode(), QLineEdit::Normal);
}

void SettingsPagesTest::generatedPasswords()
{
    const QString& alphabet = ApiPassword::alphabet();
    // The size equals the 62 ASCII letters and digits less the five look-alikes checked next.
    QCOMPARE(alphabet.size(), 57);
    for (const QChar lookAlike : QStringLiteral("IOl01"))
        QVERIFY(!alphabet.contains(lookAlike));

    // Every character of the alphabet comes up, none more than chance allows.
    QRandomGenerator seeded(20240611);
    // The generator above has a fixed seed, so the counts are the same in each run and the
    // tolerance below cannot fail by chance now and then.
    QHash<QChar, int> counts;
    const int passwords = 2000;
    for (int i = 0; i < passwords; ++i) {
        const QString password = ApiPassword::generate(seeded);
        QCOMPARE(password.size(), 12);
        for (const QChar c : password) {
            QVERIFY(alphabet.contains(c));
            ++counts[c];
        }
    }
    // The hash holds only characters that came up, so its size shows that none is missing. The
    // loop below could not tell, as it visits only those present.
    QCOMPARE(counts.size(), 57);
    // That is 24000 characters over 57, or about 421 each. The 25% allowed either way accepts
    // counts from 316 to 526, roughly five standard deviations, so a real bias shows while
    // ordinary scatter passes.
    const double expected = passwords * 12.0 / 57.0;
    for (auto count = counts.cbegin(); count != counts.cend(); ++count)
        QVERIFY2(qAbs(count.value() - expected) < expected * 0.25, qPrintable(QString(count.key())));
}

void SettingsPagesTest::generateOnThePage()
{
    // Stored before the dialog opens, so there is a password that generating could overwrite by
    // mistake.
    CredentialStore::write(QStringLiteral("api/password"), QStringLiteral("kept"));
    {
        SettingsDialog dialog;
        auto* password = find<QLineEdit>(dialog, "apiPassword");
        QCOMPARE(password->text(), QStringLiteral("kept"));
        find<QCheckBox>(dialog, "apiPasswordShow")->setChecked(true);
        QSet<QString> seen;
        // Each press must put a new password of 12 characters into the field and, as the password
        // is showing, into the examples too. The set catches a button that returns the same one
        // twice.
        for (int press = 0; press < 5; ++press) {
            click(dialog, "apiGenerate");
            const QString generated = password->text();
            QCOMPARE(generated.size(), 12);
            for (const QChar c : generated)
                QVERIFY(ApiPassword::alphabet().contains(c));
            QVERIFY(!seen.contains(generated));
            seen.insert(generated);
            QVERIFY(labelText(dialog, "apiExamples").contains(QStringLiteral("pass=") + generated));
        }
        // Generating only fills the entry, so Cancel must leave the stored password as it was.
        pressCancel(dialog);
    }
    // Without this the read could be answered from the copy kept in the process and would say
    // nothing about what the store itself holds.
    CredentialStore::forgetCachedSecrets();
    QCOMPARE(CredentialStore::read(QStringLiteral("api/password")), QStringLiteral("kept"));
}

void SettingsPagesTest::passwordsLiveInTheCredentialStore()
{
    // A password an older version kept in clear is shown, then moved.
    QSettings().setValue(QStringLiteral("api/password"), QStringLiteral("plain old"));
    // Drops what init() left in the process cache, so the dialog has to ask the store before it
    // shows the old password.
    CredentialStore::forgetCachedSecrets();
    {
        SettingsDialog dialog;
        const QList<PasswordField*> fields = dialog.findChildren<PasswordField*>();
        QCOMPARE(fields.size(), 2);
        // The fields are filled when the store answers, not when the dialog is built. The entry
        // must not be compared or edited before both have finished reading.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::none_of(fields.begin(), fields.end(), [](auto* field) { return field->isReading(); }),
            2 * CredentialStore::timeoutMs);
        QCOMPARE(find<QLineEdit>(dialog, "apiPassword")->text(), QStringLiteral("plain old"));
        // The blanks at both ends belong to the password. The reads further down expect them back,
        // so nothing on the way may trim the text.
        change(find(dialog, "apiPassword"), " api pw ");
        change(find(dialog, "broadcastPassword"), " ice pw ");
        pressOk(dialog);
    }
    // Looks at the file itself and not through QSettings. "pw" occurs in both new passwords, so
    // one search covers the two of them.
    const QByteArray file = settingsFileOnDisk();
    QVERIFY(!file.contains("pw"));
    QVERIFY(!file.contains("plain old"));
    // The old clear entry must be gone altogether; an entry left behind with an empty value would
    // not pass.
    QCOMPARE(storedText(QStringLiteral("api/password")), absent);
    CredentialStore::forgetCachedSecrets();
    QCOMPARE(CredentialStore::read(QStringLiteral("api/password")), QStringLiteral(" api pw "));
    QCOMPARE(CredentialStore::read(QStringLiteral("broadcast/password")), QStringLiteral(" ice pw "));

    SettingsDialog reopened;
    QCOMPARE(find<QLineEdit>(reopened, "broadcastPassword")->text(), QStringLiteral(" ice pw "));
}

// A password the credential store did not give is not an empty password:
// the note says so, and only a typed or generated one replaces it, or the
// remove box removes it. An entry emptied again keeps it.
void SettingsPagesTest::anUnreadPasswordGivesWayOnlyToANewOne()
{
    PasswordField field(QStringLiteral("pw"), nullptr);
    // The field builds the names of its inner widgets from the name it was given, so "pw" leads to
    // "pwUnread" and "pwRemove".
    auto* note = field.findChild<QLabel*>(QStringLiteral("pwUnread"));
    auto* remove = field.findChild<QCheckBox*>(QStringLiteral("pwRemove"));
    QVERIFY(note && remove);
    field.showStored(QStringLiteral("secret"), true);
    QCOMPARE(field.text(), QStringLiteral("secret"));
    // isHidden() is asked because the field is never put on screen here: isVisible() would be
    // false for its children whatever the field had decided.
    QVERIFY(note->isHidden());
    QVERIFY(remove->isHidden());
    QVERIFY(!field.keepsStoredPassword());

    // The second argument says whether the store gave the password. When it is false, the text
    // passed along must not reach the entry, and the field reports that the stored password is to
    // be kept.
    field.showStored(QStringLiteral("plain stand-in"), false);
    QCOMPARE(field.text(), QString());
    QVERIFY(!note->isHidden());
    QVERIFY(!remove->isHidden());
    QVERIFY(field.keepsStoredPassword());
    // Real key events are sent, so the entry sees them as typing by the operator. The five
    // backspaces that follow match the five letters.
    QTest::keyClicks(field.entry(), QStringLiteral("typed"));
    QVERIFY(!field.keepsStoredPassword());
    // Typed and erased again: no new password.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(field.entry(), Qt::Key_Backspace);
    QCOMPARE(field.text(), QString());
    QVERIFY(field.keepsStoredPassword());
    // The same rule with the text replaced and then cleared in a single step: what counts is that
    // the entry is empty in the end, not how it was emptied.
    field.entry()->selectAll();
    QTest::keyClicks(field.entry(), QStringLiteral("x"));
    field.entry()->clear();
    QVERIFY(field.keepsStoredPassword());

    field.showStored(QString(), false);
    QVERIFY(field.keepsStoredPassword());
    // Text set by the program, as a generated password is, counts as a new password just like
    // typed text.
    field.setText(QStringLiteral("generated"));
    QVERIFY(!field.keepsStoredPassword());

    // Removing it is asked for in so many words.
    field.showStored(QString(), false);
    // Ticking the box ends the keeping while the entry is still empty. This is how an intended
    // removal differs from a field that was merely left blank.
    remove->setChecked(true);
    QVERIFY(!field.keepsStoredPassword());
    QCOMPARE(field.text(), QString());
    // Opened again, the box starts unticked.
    field.showStored(QString(), false);
    QVERIFY(!remove->isChecked());
    QVERIFY(field.keepsStoredPassword());
}

// The stored password is read without waiting for the store: its answer
// fills an untouched entry, and leaves one the operator began to type into
// as typed. The stored password was not shown there, so emptying the entry
// again keeps it.
void SettingsPagesTest::aStoredPasswordComesWhenTheStoreAnswers()
{
    const QString key = QStringLiteral("api/password");
    QVERIFY(CredentialStore::write(key, QStringLiteral("stored one")));
    PasswordField field(QStringLiteral("pw"), nullptr);
    // Set before reading starts, to check that the page's own hint is in place again once the
    // answer has come.
    field.entry()->setPlaceholderText(QStringLiteral("the page's own"));

    // With the cached copy gone the read has to go to the store, so the field can be observed
    // while it waits.
    CredentialStore::forgetCachedSecrets();
    field.readStored(key);
    QVERIFY(field.isReading());
    // Until the answer comes, the empty entry says nothing about the stored password, so it must
    // not be taken for a wish to clear it.
    QVERIFY(field.keepsStoredPassword());
    QTRY_VERIFY_WITH_TIMEOUT(!field.isReading(), 2 * CredentialStore::timeoutMs);
    QCOMPARE(field.text(), QStringLiteral("stored one"));
    QCOMPARE(field.entry()->placeholderText(), QStringLiteral("the page's own"));
    QVERIFY(!field.keepsStoredPassword());

    CredentialStore::forgetCachedSecrets();
    field.readStored(key);
    // A new read empties the entry first, so the password from the previous one does not linger
    // while the field waits.
    QCOMPARE(field.text(), QString());
    QTest::keyClicks(field.entry(), QStringLiteral("new"));
    // The wait lets the answer arrive after the typing; the comparison then shows that it did not
    // replace what was typed.
    QTRY_VERIFY_WITH_TIMEOUT(!field.isReading(), 2 * CredentialStore::timeoutMs);
    QCOMPARE(field.text(), QStringLiteral("new"));
    QVERIFY(!field.keepsStoredPassword());
    field.entry()->clear();
    QVERIFY(field.keepsStoredPassword());

    // What this run knows already is there at once.
    field.readStored(key);
    QVERIFY(!field.isReading());
    QCOMPARE(field.text(), QStringLiteral("stored one"));
}

// "edit" is handed to the probe as it is. The last two columns are what the store must hold after
// OK, where an empty string means that the password is gone.
void SettingsPagesTest::passwordsThatCouldNotBeReadAreKept_data()
{
    QTest::addColumn<bool>("answersWhileOpen");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("apiAfter");
    QTest::addColumn<QString>("broadcastAfter");
    QTest::newRow("left alone") << false << "none" << "api kept" << "ice kept";
    QTest::newRow("a character typed and erased") << false << "type-erase" << "api kept" << "ice kept";
    QTest::newRow("removal asked for") << false << "remove" << "" << "";
    QTest::newRow("the store answers while the dialog is open") << true << "type-erase" << "api kept" << "ice kept";
}

// The credential store hangs (as one waiting for its unlock does) and the
// dialog opens at once all the same. When the store has just failed, the
// password fields say the stored passwords could not be read, and OK,
// after the store is back, leaves them in the store instead of saving the
// empty fields over them, also when something was typed and erased again;
// only the remove box removes them. When the store answers while the
// dialog is open, the fields show the stored passwords.
void SettingsPagesTest::passwordsThatCouldNotBeReadAreKept()
{
    QFETCH(bool, answersWhileOpen);
    QFETCH(QString, edit);
    QFETCH(QString, apiAfter);
    QFETCH(QString, broadcastAfter);
    // A service of its own can be paused without holding up the session's one, and the passwords
    // written here stay out of that one.
    PrivateSecretService store;
    QVERIFY2(store.start(), "no private Secret Service (dbus-daemon and gnome-keyring-daemon are needed)");
    QProcessEnvironment environment = store.environment();
    // The probe opens a real dialog, and with the offscreen platform it needs no display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Each probe run is a new process with nothing cached, so writing and later reading back both
    // have to go through the private store.
    QCOMPARE(runSettingsProbe({"store", "api/password", "api kept"}, environment).value("written"), "1");
    QCOMPARE(runSettingsProbe({"store", "broadcast/password", "ice kept"}, environment).value("written"), "1");

    // Paused after the passwords are in and before the dialog's process starts, so its first
    // question already meets a store that does not answer.
    store.pause();
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(settingsProbe(),
                {"open-then-ok", edit, answersWhileOpen ? QStringLiteral("-") : QStringLiteral("after-a-failure")});
    // Output arrives in pieces that may break anywhere, so it is gathered here and searched as a
    // whole. The later checks use the same text.
    QByteArray output;
    // A hang guard: the bus gives up on the paused store after its own 25 s;
    // ten times that and more.
    const auto readUntil = [&](const QByteArray& name) {
        // qWaitFor() keeps the event loop running, which the process needs to deliver its output.
        // It gives up after 300 s, twelve times the 25 s after which the bus does.
        return QTest::qWaitFor([&] {
            output += probe.readAllStandardOutput();
            return output.contains(name);
        }, 300000);
    };
    // The order matters: in the row where the store answers, it is resumed only after the dialog
    // has reported its opening, so the opening itself still meets the hanging store.
    const bool opened = readUntil("openMs=");
    if (answersWhileOpen)
        store.resume();
    const bool read = opened && readUntil("broadcastField=");
    // For the other rows the store comes back here, after the fields were reported but before OK
    // is pressed. It comes ahead of the checks because a failing one leaves the function at once.
    store.resume();
    QVERIFY2(opened && read, output.constData());
    QVERIFY2(answersWhileOpen || output.contains("failed=1\n"), output.constData());
    // Takes the number between "name=" and the end of its line: for "openMs=42" it skips the six
    // letters and the sign and reads 42. The name must be in the output, which the checks above
    // have made sure of.
    const auto reportedMs = [&output](const QByteArray& name) {
        const qsizetype at = output.indexOf(name + '=') + name.size() + 1;
        return output.mid(at, output.indexOf('\n', at) - at).toInt();
    };
    // The dialog opened without waiting for the store, which gave no answer
    // while it opened: both fields were still reading then. A store that has
    // just failed is neither waited for nor asked again: the failure was
    // answered as the dialog opened. The time is only a guard against a
    // dialog that hangs.
    QVERIFY2(output.contains(answersWhileOpen ? "readingAtOpen=2\n" : "readingAtOpen=0\n"), output.constData());
    QVERIFY2(reportedMs("openMs") < 10 * CredentialStore::timeoutMs, output.constData());
    if (answersWhileOpen) {
        QVERIFY2(output.contains("apiUnread=0\n") && output.contains("broadcastUnread=0\n"), output.constData());
        QVERIFY(output.contains("apiField=api kept\n") && output.contains("broadcastField=ice kept\n"));
    } else {
        // After a failure both fields must be marked as unread and be empty. The line break
        // directly after the sign is what proves that they are empty.
        QVERIFY2(output.contains("apiUnread=1\n") && output.contains("broadcastUnread=1\n"), output.constData());
        QVERIFY(output.contains("apiField=\n") && output.contains("broadcastField=\n"));
    }

    // The probe is told to go on only now, with the store back. Saving would therefore succeed,
    // and keeping the passwords has to be the dialog's own decision.
    probe.write("ok\n");
    QVERIFY(probe.waitForFinished(60000));
    output += probe.readAllStandardOutput();
    // The two lines are matched together, up to the line break after "warning=", so the save must
    // have succeeded and the warning must be empty.
    QVERIFY2(output.contains("saved=1\nwarning=\n"), output.constData());
    QCOMPARE(runSettingsProbe({"read", "api/password"}, environment).value("value"), apiAfter);
    QCOMPARE(runSettingsProbe({"read", "broadcast/password"}, environment).value("value"), broadcastAfter);
}

void SettingsPagesTest::hotKeyTable()
{
    SettingsDialog dialog;
    auto* table = find<QTableWidget>(dialog, "hotKeysTable");
    QCOMPARE(table->columnCount(), 2);
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Action"));
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Shortcut"));
    QCOMPARE(table->rowCount(), 35);  // 30 actions under 5 group rows

    QStringList groups;
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem* name = table->item(row, 0);
        // Action rows carry their id in the first column as well; a row without one is a group
        // heading.
        if (name->data(Qt::UserRole).toString().isEmpty()) {
            groups << name->text();
            QVERIFY(name->font().bold());
            // A heading is enabled so that it does not look greyed out, but it can be neither
            // selected nor edited. Its shortcut cell has no flags at all.
            QCOMPARE(name->flags(), Qt::ItemFlags(Qt::ItemIsEnabled));
            QCOMPARE(table->item(row, 1)->flags(), Qt::ItemFlags(Qt::NoItemFlags));
        }
    }
    QCOMPARE(groups, QStringList({"Playback", "Volume", "Sources", "Rating", "Windows"}));
    // Row 0 is the "Playback" heading, so row 1 holds the first action, set in by three blanks.
    QCOMPARE(table->item(1, 0)->text(), QStringLiteral("   Play"));
    QCOMPARE(shortcutCell(table, "pause"), QStringLiteral("Space"));
    QCOMPARE(shortcutCell(table, "rate10"), QStringLiteral("Ctrl+0"));
    QCOMPARE(shortcutCell(table, "addqueue"), QStringLiteral("Ctrl+Shift+Q"));
}

// "cell" is what the table shows afterwards and "stored" is what the settings hold. The two differ
// when nothing was written and the default still applies. "dialogs" lists the boxes seen, as title
// and text.
void SettingsPagesTest::assignTypedHotKey_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("dialogs");

    const QString prompt = QStringLiteral("Assign shortcut | Type the shortcut, e.g. Ctrl+Shift+P:");
    // The clash is refused: the action keeps its default Ctrl+S and nothing is stored for it.
    QTest::newRow("taken by another action") << "stop" << "Ctrl+P" << "Ctrl+S" << absent
                                             << QStringList{prompt, "Shortcut in use | Ctrl+P is already assigned to "
                                                                    "\"Play\"."};
    // An action does not clash with itself. Typing its default again is accepted and writes that
    // key out.
    QTest::newRow("an action's own key") << "play" << "Ctrl+P" << "Ctrl+P" << "Ctrl+P" << QStringList{prompt};
    QTest::newRow("blanks around") << "next" << "  Ctrl+Alt+N " << "Ctrl+Alt+N" << "Ctrl+Alt+N" << QStringList{prompt};
    // The empty text is stored as an empty value, which means no key. That differs from having no
    // value, which means the default key.
    QTest::newRow("empty text disables") << "next" << "" << "" << "" << QStringList{prompt};
    // Cancelling leaves the default in the cell and stores nothing, unlike accepting an empty
    // text.
    QTest::newRow("cancelled") << "next" << cancelled << "Ctrl+Right" << absent << QStringList{prompt};
    QTest::newRow("a key with no modifier") << "shuffle" << "F7" << "F7" << "F7" << QStringList{prompt};
}

void SettingsPagesTest::assignTypedHotKey()
{
    QFETCH(QString, action);
    QFETCH(QString, typed);
    QFETCH(QString, cell);
    QFETCH(QString, stored);
    QFETCH(QStringList, dialogs);

    SettingsDialog dialog;
    auto* table = find<QTableWidget>(dialog, "hotKeysTable");
    table->setCurrentCell(hotKeyRow(table, action), 1);
    ModalAnswers answers;
    // The second answer is for the "Shortcut in use" message. In rows without a clash it is not
    // used, and the list of boxes seen shows whether the message came up.
    answers.then(typedOrCancelled(typed)).then(ModalAnswers::acknowledge());
    click(dialog, "hotKeyAssign");
    QCOMPARE(answers.seen(), dialogs);
    QCOMPARE(shortcutCell(table, action), cell);
    QCOMPARE(storedText(QStringLiteral("hotkeys/") + action), stored);
}

void SettingsPagesTest::aDisabledActionFreesItsKey()
{
    SettingsDialog dialog;
    auto* table = find<QTableWidget>(dialog, "hotKeysTable");
    // The first column is made current here, while assignTypedHotKey() uses the second: the row
    // decides which action is meant, not the column.
    table->setCurrentCell(hotKeyRow(table, "play"), 0);
    click(dialog, "hotKeyDisable");
    QCOMPARE(shortcutCell(table, "play"), QString());
    // The empty value has to be present. If the entry were missing, the default Ctrl+P would apply
    // again the next time the dialog opens.
    QCOMPARE(storedText(QStringLiteral("hotkeys/play")), QString(""));

    table->setCurrentCell(hotKeyRow(table, "stop"), 0);
    ModalAnswers answers;
    // The same key is refused for "stop" in assignTypedHotKey(), where "play" still holds it. Here
    // a single answer is enough because no message should follow.
    answers.then(ModalAnswers::type(QStringLiteral("Ctrl+P")));
    click(dialog, "hotKeyAssign");
    QCOMPARE(shortcutCell(table, "stop"), QStringLiteral("Ctrl+P"));
    QCOMPARE(storedText(QStringLiteral("hotkeys/stop")), QStringLiteral("Ctrl+P"));
}

void SettingsPagesTest::hotKeysNeedAnAction()
{
    SettingsDialog dialog;
    auto* table = find<QTableWidget>(dialog, "hotKeysTable");
    ModalAnswers answers;
    // One acknowledgement for each of the two clicks on Assign: the first with nothing chosen, the
    // second with a heading chosen.
    answers.then(ModalAnswers::acknowledge()).then(ModalAnswers::acknowledge());
    click(dialog, "hotKeyAssign");  // nothing chosen yet
    table->setCurrentCell(0, 0);    // the "Playback" group row
    click(dialog, "hotKeyAssign");
    QCOMPARE(answers.seen(), QStringList(2, QStringLiteral("Hot keys | Select an action first.")));

    // The heading is still current, so there is no action to disable and nothing may be written.
    // The settings were empty at the start, so a single key would show up below.
    click(dialog, "hotKeyDisable");
    QVERIFY(QSettings().allKeys().isEmpty());
}

void SettingsPagesTest::resetRestoresEveryDefault()
{
    QSettings settings;
    // An empty value disables the action, so the dialog opens with a blank cell for "play" and not
    // with Ctrl+P.
    settings.setValue(QStringLiteral("hotkeys/play"), QString());
    settings.setValue(QStringLiteral("hotkeys/volup"), QStringLiteral("F9"));
    // No action in the table has this id, so the reset has to leave the entry alone.
    settings.setValue(QStringLiteral("hotkeys/elsewhere"), QStringLiteral("F1"));
    SettingsDialog dialog;
    auto* table = find<QTableWidget>(dialog, "hotKeysTable");
    QCOMPARE(shortcutCell(table, "play"), QString());
    QCOMPARE(shortcutCell(table, "volup"), QStringLiteral("F9"));

    // Resetting removes the stored entries instead of writing the defaults out; the list of keys
    // at the end would show them otherwise.
    click(dialog, "hotKeyReset");
    QCOMPARE(shortcutCell(table, "play"), QStringLiteral("Ctrl+P"));
    QCOMPARE(shortcutCell(table, "volup"), QStringLiteral("Ctrl+Up"));
    // Only keys of listed actions go.
    QCOMPARE(QSettings().allKeys(), QStringList{"hotkeys/elsewhere"});
}

void SettingsPagesTest::hotKeysAreStoredAtOnce()
{
    {
        SettingsDialog dialog;
        auto* table = find<QTableWidget>(dialog, "hotKeysTable");
        table->setCurrentCell(hotKeyRow(table, "library"), 1);
        ModalAnswers answers;
        answers.then(ModalAnswers::type(QStringLiteral("Ctrl+Shift+L")));
        click(dialog, "hotKeyAssign");
        // Hot keys are written when they are assigned, so Cancel does not take them back, unlike a
        // generated password in generateOnThePage().
        pressCancel(dialog);
    }
    QCOMPARE(storedText(QStringLiteral("hotkeys/library")), QStringLiteral("Ctrl+Shift+L"));
    SettingsDialog reopened;
    QCOMPARE(shortcutCell(find<QTableWidget>(reopened, "hotKeysTable"), "library"), QStringLiteral("Ctrl+Shift+L"));
}

void SettingsPagesTest::securityStatus()
{
    // Only one of the two areas gets a password, so mixed-up status labels would be noticed.
    QVERIFY(AccessLock::setPassword(AccessLock::SchedulerArea, QStringLiteral("x")));
    SettingsDialog dialog;
    QCOMPARE(labelText(dialog, "securitySettingsStatus"), QStringLiteral("Status: not protected"));
    QCOMPARE(labelText(dialog, "securitySchedulerStatus"), QStringLiteral("Status: protected"));
    QCOMPARE(find<QLineEdit>(dialog, "securitySettingsPassword")->echoMode(), QLineEdit::Password);
    QCOMPARE(find<QLineEdit>(dialog, "securitySettingsPassword")->placeholderText(),
             QStringLiteral("leave blank to keep current"));
}

void SettingsPagesTest::securitySaves_data()
{
    QTest::addColumn<QString>("current");  // "" = not protected
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("remove");
    QTest::addColumn<QString>("opensWith");  // "" = not protected afterwards

    QTest::newRow("blank keeps the password") << "old" << "" << false << "old";
    QTest::newRow("a new password") << "old" << "new" << false << "new";
    QTest::newRow("a first password") << "" << "first" << false << "first";
    // A single blank is a password like any other, so the field must not be trimmed before it is
    // tested for emptiness.
    QTest::newRow("one blank protects") << "" << " " << false << " ";
    // With both a new password and the box ticked, the removal is carried out and the typed text
    // is dropped.
    QTest::newRow("remove wins over a typed one") << "old" << "new" << true << "";
    QTest::newRow("remove") << "old" << "" << true << "";
    QTest::newRow("nothing to keep") << "" << "" << false << "";
}

// The areas were unlocked in this run (by setting their passwords); a
// protected one still asks for its current password before it changes.
void SettingsPagesTest::securitySaves()
{
    QFETCH(QString, current);
    QFETCH(QString, typed);
    QFETCH(bool, remove);
    QFETCH(QString, opensWith);

    for (const int area : {AccessLock::SettingsArea, AccessLock::SchedulerArea}) {
        if (!current.isEmpty())
            QVERIFY(AccessLock::setPassword(area, current));
    }
    // Taken before the dialog opens, to show later that a blank field did not cause the stored
    // value to be written anew.
    const QString before = storedText(AccessLock::settingsKey(AccessLock::SettingsArea));
    SettingsDialog dialog;
    for (const QString& prefix : {QStringLiteral("securitySettings"), QStringLiteral("securityScheduler")}) {
        find<QLineEdit>(dialog, prefix + QStringLiteral("Password"))->setText(typed);
        find<QCheckBox>(dialog, prefix + QStringLiteral("Remove"))->setChecked(remove);
    }
    ModalAnswers answers;
    // One question for each of the two areas, but only if there is a password and something would
    // change. "old" with "new" typed gives 2; "old" with nothing typed and no removal gives 0; a
    // first password also gives 0.
    const int asked = !current.isEmpty() && (remove || !typed.isEmpty()) ? 2 : 0;
    for (int i = 0; i < asked; ++i)
        answers.then(ModalAnswers::type(current));
    pressOk(dialog);
    QCOMPARE(answers.seen().size(), asked);

    for (const int area : {AccessLock::SettingsArea, AccessLock::SchedulerArea}) {
        QCOMPARE(AccessLock::hasPassword(area), !opensWith.isEmpty());
        if (!opensWith.isEmpty())
            QVERIFY(AccessLock::checkPassword(area, opensWith));
    }
    if (typed.isEmpty() && !remove)
        QCOMPARE(storedText(AccessLock::settingsKey(AccessLock::SettingsArea)), before);
}

// "boxes" counts the modal boxes: 1 when the right password is accepted, 2 when the question is
// cancelled and a notice follows, 3 when a wrong answer first brings "Access denied" and then the
// notice.
void SettingsPagesTest::aProtectedAreaAsksForItsCurrentPassword_data()
{
    QTest::addColumn<int>("area");
    QTest::addColumn<bool>("locked");  // false: unlocked earlier in this run
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("remove");
    QTest::addColumn<QString>("opensWith");  // "" = not protected afterwards
    QTest::addColumn<QString>("reported");   // "" = nothing
    QTest::addColumn<int>("boxes");

    const int settings = AccessLock::SettingsArea;
    const int scheduler = AccessLock::SchedulerArea;
    const QString withheld = QStringLiteral("its current password was not given");
    const QString wrong = QStringLiteral("the current password was wrong");
    QTest::newRow("locked, right, then changed") << settings << true << "old" << false << "new" << "" << 1;
    QTest::newRow("locked, right, then removed") << settings << true << "old" << true << "" << "" << 1;
    QTest::newRow("locked, withheld") << settings << true << cancelled << false << "old" << withheld << 2;
    QTest::newRow("locked, withheld removal") << settings << true << cancelled << true << "old" << withheld << 2;
    QTest::newRow("locked scheduler, wrong") << scheduler << true << "bad" << false << "old" << wrong << 3;
    // The Settings area is always open while its own dialog is.
    QTest::newRow("open, right, then changed") << settings << false << "old" << false << "new" << "" << 1;
    QTest::newRow("open, wrong") << settings << false << "bad" << false << "old" << wrong << 3;
    QTest::newRow("open, withheld removal") << settings << false << cancelled << true << "old" << withheld << 2;
    QTest::newRow("open scheduler, right, then removed") << scheduler << false << "old" << true << "" << "" << 1;
    QTest::newRow("open scheduler, wrong removal") << scheduler << false << "bad" << true << "old" << wrong << 3;
}

void SettingsPagesTest::aProtectedAreaAsksForItsCurrentPassword()
{
    QFETCH(int, area);
    QFETCH(bool, locked);
    QFETCH(QString, answer);
    QFETCH(bool, remove);
    QFETCH(QString, opensWith);
    QFETCH(QString, reported);
    QFETCH(int, boxes);

    QVERIFY(AccessLock::setPassword(area, QStringLiteral("old")));
    // Setting the password has just unlocked the area, so the locked rows have to lock it again.
    if (locked)
        AccessLock::lockAll();
    const QString prefix = area == AccessLock::SettingsArea ? QStringLiteral("securitySettings")
                                                            : QStringLiteral("securityScheduler");
    SettingsDialog dialog;
    // A new password is typed in all rows, so the rows with the box ticked also show that removal
    // takes precedence.
    find<QLineEdit>(dialog, prefix + QStringLiteral("Password"))->setText(QStringLiteral("new"));
    find<QCheckBox>(dialog, prefix + QStringLiteral("Remove"))->setChecked(remove);
    ModalAnswers answers;
    // Queued for the longest case, a wrong password with two messages after it. Shorter rows leave
    // some answers unused, and the number of boxes seen is compared below.
    answers.then(typedOrCancelled(answer)).then(ModalAnswers::acknowledge()).then(ModalAnswers::acknowledge());
    // The expected warning has to be announced before OK is pressed. QtTest fails the row if it
    // does not come, so this also checks the logged reason.
    if (!reported.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(reported));
    pressOk(dialog);

    // The title of the question depends on the state: it says "locked" for a locked area and
    // "password" for one already open, while the question itself is the same.
    const QString name = AccessLock::areaName(area);
    QCOMPARE(answers.seen().value(0), QStringLiteral("%1 %2 | Enter the current %1 password:")
                                         .arg(name, locked ? QStringLiteral("locked") : QStringLiteral("password")));
    if (answer == QLatin1String("bad"))
        QCOMPARE(answers.seen().at(1), QStringLiteral("Access denied | Incorrect password."));
    QCOMPARE(answers.seen().size(), boxes);
    QCOMPARE(AccessLock::hasPassword(area), !opensWith.isEmpty());
    if (!opensWith.isEmpty())
        QVERIFY(AccessLock::checkPassword(area, opensWith));
    // An area that was open stays open even after a wrong answer. A locked one is open afterwards
    // only if the right password was given, which are the rows that report nothing.
    QCOMPARE(AccessLock::isUnlocked(area), !locked || reported.isEmpty());
}

void SettingsPagesTest::fileChoosers_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("caption");

    const QString folder = TestEnvironment::makeFolder(QStringLiteral("chosen folder"));
    const QString playlist = newFile(QStringLiteral("playlists"), QStringLiteral("dead air.m3u"));
    const QString certificate = newFile(QStringLiteral("tls"), QStringLiteral("cert.pem"));
    const QString key = newFile(QStringLiteral("tls-key"), QStringLiteral("key.pem"));
    // This file is not created, unlike the playlist, the certificate and the key: the path names a
    // file to be written, so it need not exist yet.
    const QString nowPlaying = folder + QStringLiteral("/nowplaying.txt");
    QTest::newRow("voice tracks") << "voiceTrackFolderBrowse" << "voiceTrackFolder" << folder << "Voice Track folder";
    QTest::newRow("voice tracks cancelled") << "voiceTrackFolderBrowse" << "voiceTrackFolder" << cancelled
                                            << "Voice Track folder";
    QTest::newRow("now-playing file") << "nowPlayingBrowse" << "nowPlayingPath" << nowPlaying << "Now playing file";
    QTest::newRow("now-playing cancelled") << "nowPlayingBrowse" << "nowPlayingPath" << cancelled << "Now playing file";
    QTest::newRow("silence playlist") << "silencePlaylistBrowse" << "silencePlaylist" << playlist
                                      << "Playlist to load on silence";
    QTest::newRow("certificate") << "apiCertBrowse" << "apiCertFile" << certificate << "TLS certificate";
    // HTTPS is off by default, so the path field is disabled here, yet the chosen path must still
    // be filled in.
    QTest::newRow("key while HTTPS is off") << "apiKeyBrowse" << "apiKeyFile" << key << "TLS private key";
}

void SettingsPagesTest::fileChoosers()
{
    QFETCH(QString, button);
    QFETCH(QString, field);
    QFETCH(QString, chosen);
    QFETCH(QString, caption);

    SettingsDialog dialog;
    // The browse button of the silence playlist is enabled only while the action is to load one,
    // and a disabled button would ignore the click. The other rows are not affected.
    change(find(dialog, "silenceAction"), "2");
    const QString before = find<QLineEdit>(dialog, field)->text();
    ModalAnswers answers;
    answers.then(chosen == cancelled ? ModalAnswers::cancel() : ModalAnswers::choose(chosen));
    click(dialog, button);
    // A chooser has a title but no message text, so nothing follows the separator. Exactly one box
    // may have opened.
    QCOMPARE(answers.seen(), QStringList{caption + QStringLiteral(" | ")});
    // Cancelling must leave the path that was there before and not clear the field.
    QCOMPARE(find<QLineEdit>(dialog, field)->text(), chosen == cancelled ? before : chosen);
}

// The test class with its Q_OBJECT is declared in this source file and not in a header, so the moc
// output has to be included at the end, after the class.
OV_TEST_MAIN(SettingsPagesTest)
#include "tst_settingspages.moc"
