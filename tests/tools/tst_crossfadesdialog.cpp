/*
 * Operates the crossfade settings dialog through its own widgets and compares what it shows and
 * stores with the keys in QSettings. Settings are cleared before each test, so a test writes the
 * values it needs first and only then opens a window. Lengths are stored in milliseconds and shown
 * in seconds, and the checks convert between the two. The last test connects the dialog to an
 * audio engine and checks that the stored values decide where one track is mixed into the next.
 */
#include "CrossfadesDialog.h"
#include "DialogDriver.h"
#include "MusicLibrary.h"
#include "MixPosition.h"
#include "TestMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>

using DialogDriver::button;

namespace {

// Opens a dialog with show(), which returns at once, so the test itself can set widgets and click
// buttons. The lookups go by object name and give a null pointer for an unknown one. The tests use
// the result unchecked, so a renamed widget crashes them instead of failing a comparison.
struct Window
{
    Window() { dialog.show(); }
    QCheckBox* box(const QString& name) const { return dialog.findChild<QCheckBox*>(name); }
    QDoubleSpinBox* field(const QString& name) const { return dialog.findChild<QDoubleSpinBox*>(name); }
    QComboBox* types() const { return dialog.findChild<QComboBox*>("type"); }
    CrossfadesDialog dialog;
};

}  // namespace

// Qt Test runs the private slots in the order declared here. The slot ending in _data supplies the
// rows for the slot of the same name.
class CrossfadesDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void showsTheStoredMusicValues_data();
    void showsTheStoredMusicValues();
    void okStoresTheMusicValues();
    void theMusicFieldsFollowTheirBoxes();
    void typeValuesAreStoredPerType();
    void theEngineMixesWithTheStoredDefaults();

private:
    QString m_folder;
};

// Runs once before the tests. If the library can't be initialized, QVERIFY returns early and Qt
// Test runs none of the test functions.
void CrossfadesDialogTest::initTestCase()
{
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder("crossfades");
}

void CrossfadesDialogTest::init()
{
    // init() runs before every test function and every data row, so a row with an empty map sees
    // the dialog's defaults and not what the row before it stored.
    QSettings().clear();
}

// Each row stores some settings, then names one box and one field with the state and value they
// must show.
void CrossfadesDialogTest::showsTheStoredMusicValues_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("value");

    QTest::newRow("default fade in") << QVariantMap{} << "fadeInCheck" << true << "fadeIn" << 1.5;
    QTest::newRow("default mix point") << QVariantMap{} << "mixPointCheck" << true << "mixPoint" << 2.5;
    QTest::newRow("default trigger") << QVariantMap{} << "triggerCheck" << false << "triggerDb" << -14.0;
    QTest::newRow("default shortest track") << QVariantMap{} << "fadeOutOnMix" << true << "minCrossfade" << 45.0;
    // A length of 0 means off. The fade in field then shows that 0, unlike the mix point in the
    // next row, which offers 2.5 s to start from.
    QTest::newRow("fade in off") << QVariantMap{{"playback/fadeInMs", 0}} << "fadeInCheck" << false << "fadeIn" << 0.0;
    QTest::newRow("mix point off shows 2.5 s") << QVariantMap{{"playback/mixPointMs", 0}} << "mixPointCheck" << false
                                               << "mixPoint" << 2.5;
    // 20000 ms would be 20 s, but the field shows 15.0. The box is still checked, because the
    // stored length is not 0.
    QTest::newRow("fade out beyond its field") << QVariantMap{{"playback/fadeOutMs", 20000}} << "fadeOutCheck"
                                               << true << "fadeOut" << 15.0;
    QTest::newRow("trigger on") << QVariantMap{{"playback/triggerMixEnabled", true}, {"playback/triggerMixDb", -30.5}}
                                << "triggerCheck" << true << "triggerDb" << -30.5;
    QTest::newRow("crossfading on, shortest 90 s")
        << QVariantMap{{"playback/crossfadeEnabled", true}, {"playback/minCrossfadeMs", 90000}} << "enable" << true
        << "minCrossfade" << 90.0;
}

void CrossfadesDialogTest::showsTheStoredMusicValues()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QString, box);
    QFETCH(bool, checked);
    QFETCH(QString, field);
    QFETCH(double, value);
    QSettings settings;
    // The values must be stored before the window is built, so that the dialog finds them when it
    // loads.
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        settings.setValue(it.key(), it.value());

    Window w;
    QCOMPARE(w.dialog.windowTitle(), QStringLiteral("Crossfades"));
    QCOMPARE(w.box(box)->isChecked(), checked);
    QCOMPARE(w.field(field)->value(), value);
}

void CrossfadesDialogTest::okStoresTheMusicValues()
{
    QSettings().setValue("playback/minCrossfadeMs", 45000);
    Window w;
    QSignalSpy changed(&w.dialog, &CrossfadesDialog::settingsChanged);
    w.box("enable")->setChecked(true);
    w.box("fadeInCheck")->setChecked(false);
    w.box("mixPointCheck")->setChecked(false);
    w.field("fadeOut")->setValue(4.5);
    w.box("triggerCheck")->setChecked(true);
    w.field("triggerDb")->setValue(-20.5);
    w.box("fadeOutOnMix")->setChecked(false);
    // click() runs the connected slots before it returns, so the result, the signal count and the
    // settings can be checked right away.
    button(&w.dialog, "OK")->click();
    QCOMPARE(w.dialog.result(), int(QDialog::Accepted));
    QCOMPARE(changed.size(), 1);

    const QSettings settings;
    QCOMPARE(settings.value("playback/crossfadeEnabled").toBool(), true);
    // An unchecked box is stored as a length of 0 under the same key as the length itself, so the
    // length that was in the field is not kept.
    QCOMPARE(settings.value("playback/fadeInMs").toInt(), 0);
    QCOMPARE(settings.value("playback/mixPointMs").toInt(), 0);
    QCOMPARE(settings.value("playback/fadeOutMs").toInt(), 4500);
    QCOMPARE(settings.value("playback/triggerMixEnabled").toBool(), true);
    QCOMPARE(settings.value("playback/triggerMixDb").toDouble(), -20.5);
    QCOMPARE(settings.value("playback/fadeOutOnMix").toBool(), false);
    QCOMPARE(settings.value("playback/minCrossfadeMs").toInt(), 45000);
    // OK also writes the values of the selected type. That is Music here, with its untouched mix
    // point of 1.0 s.
    QCOMPARE(settings.value("crossfade/music/mixPointMs").toInt(), 1000);

    // Next opening: the boxes that were off are off, and an off mix point
    // offers 2.5 s.
    Window again;
    QVERIFY(!again.box("fadeInCheck")->isChecked());
    QCOMPARE(again.field("fadeIn")->value(), 0.0);
    QVERIFY(!again.box("mixPointCheck")->isChecked());
    QCOMPARE(again.field("mixPoint")->value(), 2.5);

    // Cancel stores nothing and announces nothing.
    QSignalSpy quiet(&again.dialog, &CrossfadesDialog::settingsChanged);
    // Changed first so that Cancel has something to discard. The true stored by the earlier OK
    // must survive.
    again.box("enable")->setChecked(false);
    button(&again.dialog, "Cancel")->click();
    QCOMPARE(quiet.size(), 0);
    QCOMPARE(QSettings().value("playback/crossfadeEnabled").toBool(), true);
}

// A field is enabled only while its own box and the "enable" box are both checked. The values
// stored by OK follow the boxes, not whether the fields are enabled.
void CrossfadesDialogTest::theMusicFieldsFollowTheirBoxes()
{
    QSettings().setValue("playback/crossfadeEnabled", true);
    Window w;
    // These three have boxes that are checked by default. The trigger's box is not, so its field
    // is tested apart from them.
    const QStringList fields{"fadeIn", "mixPoint", "fadeOut"};
    for (const QString& name : fields)
        QVERIFY2(w.field(name)->isEnabled(), qPrintable(name));
    QVERIFY(!w.field("triggerDb")->isEnabled());
    w.box("triggerCheck")->setChecked(true);
    QVERIFY(w.field("triggerDb")->isEnabled());
    w.box("fadeOutCheck")->setChecked(false);
    QVERIFY(!w.field("fadeOut")->isEnabled());

    // Crossfading off disables the four fields, never the boxes or the rest.
    w.box("enable")->setChecked(false);
    // triggerDb was enabled a moment ago by its own box, so it is included to show that "enable"
    // overrides that box.
    for (const QString& name : fields + QStringList{"triggerDb"})
        QVERIFY2(!w.field(name)->isEnabled(), qPrintable(name));
    QVERIFY(w.box("fadeInCheck")->isEnabled());
    QVERIFY(w.field("minCrossfade")->isEnabled());
    QVERIFY(w.types()->isEnabled());
    button(&w.dialog, "OK")->click();
    QCOMPARE(QSettings().value("playback/triggerMixEnabled").toBool(), true);
    // The fade out is stored as 0 because its box is unchecked. The fade in keeps its 1500 ms
    // although its field is disabled too, because its box is still checked.
    QCOMPARE(QSettings().value("playback/fadeOutMs").toInt(), 0);
    QCOMPARE(QSettings().value("playback/fadeInMs").toInt(), 1500);
}

void CrossfadesDialogTest::typeValuesAreStoredPerType()
{
    // The key holds the type's name in lower case with the space turned into an underscore.
    QCOMPARE(CrossfadesDialog::typeKey("Voice track", "overridePrev"), QStringLiteral("crossfade/voice_track/overridePrev"));
    Window w;
    QCOMPARE(w.types()->currentText(), QStringLiteral("Music"));
    QCOMPARE(w.field("typeMixPoint")->value(), 1.0);
    QVERIFY(!w.field("typeMixPoint")->isEnabled());

    // Leaving "Jingle" writes its values at once; "Cancel" keeps them.
    w.types()->setCurrentText("Jingle");
    w.box("override")->setChecked(true);
    QVERIFY(w.field("typeMixPoint")->isEnabled());
    w.field("typeMixPoint")->setValue(0.5);
    w.field("typeFadeOut")->setValue(2.0);
    w.box("overridePrev")->setChecked(true);
    // Changing the type does two things: it stores the Jingle values and loads those of
    // Commercial. Nothing is stored for Commercial, so the mix point goes back to 1.0 instead of
    // keeping the 0.5 just entered.
    w.types()->setCurrentText("Commercial");
    QVERIFY(!w.box("override")->isChecked());
    QCOMPARE(w.field("typeMixPoint")->value(), 1.0);
    QVERIFY(!w.field("typeFadeOut")->isEnabled());
    button(&w.dialog, "Cancel")->click();

    const QSettings settings;
    QCOMPARE(settings.value("crossfade/jingle/override").toBool(), true);
    QCOMPARE(settings.value("crossfade/jingle/mixPointMs").toInt(), 500);
    QCOMPARE(settings.value("crossfade/jingle/fadeOutMs").toInt(), 2000);
    QCOMPARE(settings.value("crossfade/jingle/overridePrev").toBool(), true);
    // Commercial was only shown when Cancel was clicked, so it has no keys. The music values were
    // not written either.
    QVERIFY(!settings.contains("crossfade/commercial/override"));
    QVERIFY(!settings.contains("playback/crossfadeEnabled"));

    // "OK" stores the type shown, here under crossfade/voice_track/.
    Window again;
    again.types()->setCurrentText("Jingle");
    QVERIFY(again.box("overridePrev")->isChecked());
    QCOMPARE(again.field("typeFadeOut")->value(), 2.0);
    again.types()->setCurrentText("Voice track");
    again.box("override")->setChecked(true);
    again.field("typeFadeOut")->setValue(7.5);
    button(&again.dialog, "OK")->click();
    QCOMPARE(QSettings().value("crossfade/voice_track/fadeOutMs").toInt(), 7500);
    QCOMPARE(QSettings().value("crossfade/voice_track/override").toBool(), true);
    // The mix point was not touched, yet its 1.0 s is stored as well: all values of the type are
    // written, not just the changed ones.
    QCOMPARE(QSettings().value("crossfade/voice_track/mixPointMs").toInt(), 1000);
}

// The main window reloads the engine on settingsChanged; the engine then
// mixes at the stored mix point.
void CrossfadesDialogTest::theEngineMixesWithTheStoredDefaults()
{
    QSettings settings;
    settings.setValue("playback/fadeInMs", 80);
    Station station(m_folder);
    station.addRows({"a", "b"});
    {
        // The dialog is gone at the end of this block, so the engine mixes with the settings it
        // reloaded on OK and not with an open window.
        Window w;
        QObject::connect(&w.dialog, &CrossfadesDialog::settingsChanged, station.engine.get(),
                         &AudioEngine::reloadSettings);
        w.box("enable")->setChecked(true);
        w.box("fadeInCheck")->setChecked(true);
        w.field("fadeIn")->setValue(0.0);  // fades of a tick, so the test is quick
        w.field("mixPoint")->setValue(7.5);
        w.field("fadeOut")->setValue(0.5);
        w.field("minCrossfade")->setValue(60);
        button(&w.dialog, "OK")->click();
    }
    // The mix starts 7.5 s before the end of a 180 s track: 180000 - 7500 = 172500 ms.
    QCOMPARE(mixPosition(station, 180000), qint64(172500));

    // Tracks shorter than the shortest crossfaded length are not mixed.
    Station shortOnes(m_folder);
    shortOnes.addRows({"c", "d"});
    // 55 s lies above the default limit of 45 s but below the 60 s stored above. The result is -1,
    // which stands for no mix.
    QCOMPARE(mixPosition(shortOnes, 55000), qint64(-1));
}

// The test class is declared in a .cpp with Q_OBJECT, so the moc output has to be included below
// it.
OV_TEST_MAIN(CrossfadesDialogTest)
#include "tst_crossfadesdialog.moc"
