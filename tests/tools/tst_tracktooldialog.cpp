/*
 * Drives the track tool window through its own widgets and checks what it shows and what it
 * stores. A typical test saves a TrackParams set under a file's path, opens a window on that file,
 * edits fields or clicks, presses OK or Cancel, and loads the set again. Two tone files are shared
 * by the tests, so their stored rows and the application settings are cleared before each run;
 * tests that use other paths with stored rows remove those themselves or leave them under a path
 * of their own. Waveform loading and playback finish later and are waited for, while nested
 * dialogs are answered by callbacks set up before the click that opens them.
 */
#include "AudioFixtures.h"
#include "AudioPlayer.h"
#include "DialogDriver.h"
#include "ModalDriver.h"
#include "MusicLibrary.h"
#include "TestMain.h"
#include "TrackParams.h"
#include "TrackToolDialog.h"
#include "VoiceoverParamsDialog.h"
#include "WaveformView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTableWidget>

#include <cmath>

using DialogDriver::button;

namespace {

// The window on a file, shown as exec() would show it, with its waveform
// loaded when the file has one.
struct Window
{
    // Uses show() instead of exec(), so the test keeps control and can work on the widgets; the
    // result is still set when OK or Cancel is clicked.
    explicit Window(const QString& path, bool stream = false)
    {
        track.filePath = path;
        track.artist = "Artist";
        track.title = "Title";
        track.isStream = stream;
        dialog = std::make_unique<TrackToolDialog>(track);
        dialog->show();
    }

    // Lets events run for up to 20 seconds, since the waveform arrives some time after the window
    // is shown. Returns false on a timeout, so callers wrap it in QVERIFY.
    bool waitForWaveform() const
    {
        return QTest::qWaitFor([this] { return view()->hasWaveform(); }, 20000);
    }

    // Looks a widget up by its object name and type; both have to match. A miss returns null, and
    // the warning tells which name was asked for.
    template <typename T> T* get(const QString& name) const
    {
        T* widget = dialog->findChild<T*>(name);
        if (!widget)
            qWarning("no widget %s", qPrintable(name));
        return widget;
    }
    QDoubleSpinBox* spin(const QString& name) const { return get<QDoubleSpinBox>(name); }
    WaveformView* view() const { return get<WaveformView>("waveform"); }
    QString text(const QString& label) const { return get<QLabel>(label)->text(); }
    void ok() const { button(dialog.get(), "OK")->click(); }

    Track track;
    // Declared after track, so it is destroyed first and the dialog is gone before the Track it
    // was opened with.
    std::unique_ptr<TrackToolDialog> dialog;
};

// Asks the table directly, because "no row" is a result of its own: a set that holds nothing but
// defaults is expected to leave none. Exactly one row counts as stored.
bool hasStoredRow(const QString& path)
{
    QSqlQuery query(MusicLibrary::database());
    query.prepare("SELECT COUNT(*) FROM track_params WHERE filepath=?");
    query.addBindValue(path);
    return query.exec() && query.next() && query.value(0).toInt() == 1;
}

// A parameter set with every field away from its default.
TrackParams everyField()
{
    TrackParams p;
    p.start = 1500;
    p.end = 200250;
    p.intro = 12340;
    p.outro = 9000;
    p.hookIn = 60000;
    p.hookOut = 75500;
    p.fadeIn = 800;
    p.mix = 4250;
    p.fadeOut = 3000;
    p.mixStart = 2750;
    p.voiceover.ins = 30000;
    p.voiceover.source = "/srv/voice/station-id.mp3";
    p.voiceover.position = VoiceoverParams::EndAtMark;
    p.voiceover.probability = 60;
    // 0.57 * 100 comes out just below 57 in floating point. Cutting instead of rounding would show
    // 56 %, and the round trip tests would then see another level.
    p.voiceover.level = 0.57;
    p.voiceover.notAfter = QDate(2031, 5, 17);
    p.level = 0.57;
    p.rating = 7;
    p.tags = {"NEW", "PROMO"};
    p.disabled = true;
    p.startDate = QDate(2030, 1, 1);
    p.endDate = QDate(2030, 12, 31);
    // One mask per weekday from Monday, with bit h for hour h: 127 is hours 0 to 6 on Monday,
    // 0xFFFFFF is the whole of Wednesday, and 1u << 23 is hour 23 on Friday.
    p.daypart = {127, 0, 0xFFFFFF, 0, 1u << 23, 0, 0};
    return p;
}

}  // namespace

// Qt Test runs the private slots in the order declared. The paths are filled once by
// initTestCase(), and init() relies on them.
class TrackToolDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void aFileWithoutParameters();
    void aTitleOrFileNameOfManyLinesTakesOneLine_data();
    void aTitleOrFileNameOfManyLinesTakesOneLine();
    void everyParameterMakesTheRoundTrip();
    void untouchedValuesAreWrittenBackAsLoaded_data();
    void untouchedValuesAreWrittenBackAsLoaded();
    void editedFieldsAreStoredFromTheField_data();
    void editedFieldsAreStoredFromTheField();
    void hookInformation_data();
    void hookInformation();
    void marksFromTheWaveform();
    void resetToDefaults();
    void autoLevel_data();
    void autoLevel();
    void streamsAndUndecodableFiles();

    void voiceInsertSummary_data();
    void voiceInsertSummary();
    void voiceoverEditor();
    void voiceoverEditorKeepsWhatItCannotShow();
    void preListening();

    void tagsAreSplitAtCommas();
    void daypartGrid();
    void selectAllWithoutDayparting();
    void dateRange();

private:
    QString m_folder;
    QString m_long;    // 4 minutes
    QString m_short;   // 5 seconds
};

void TrackToolDialogTest::initTestCase()
{
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder("tracktool");
    // The long file has to pass 120 s, the most an outro field takes, for marksFromTheWaveform()
    // to click beyond that limit. At 8000 Hz mono the four minutes come to 1,920,000 samples.
    m_long = AudioFixtures::tone(m_folder + "/long.wav", 440, 240, 0.5, 8000, 1);
    m_short = AudioFixtures::tone(m_folder + "/short.wav", 440, 5, 0.5, 8000, 1);
    QVERIFY(!m_long.isEmpty() && !m_short.isEmpty());
}

void TrackToolDialogTest::init()
{
    // Also drops the output device that preListening() sets, which would otherwise still be stored
    // for a test that runs later.
    QSettings().clear();
    // Parameters are kept by path and these two files are used again and again, so a row left by
    // one test would be loaded by the next window on the same file.
    for (const QString& path : {m_long, m_short})
        TrackParams::remove(path);
}

void TrackToolDialogTest::aFileWithoutParameters()
{
    Window w(m_short);
    QCOMPARE(w.dialog->windowTitle(), QStringLiteral("Track Tool - Artist - Title"));
    QVERIFY(w.text("header").contains("short.wav"));
    // The dialog's own list of marks supplies the widget names, so a mark added there is checked
    // here as well. A field at 0 reads "not set".
    for (const auto& mark : TrackToolDialog::marks()) {
        QCOMPARE(w.spin(mark.name)->value(), 0.0);
        QCOMPARE(w.spin(mark.name)->text(), QStringLiteral("not set"));
    }
    for (const QString name : {"fadeIn", "mix", "fadeOut", "mixStart"})
        QCOMPARE(w.spin(name)->text(), QStringLiteral("not set"));
    QCOMPARE(w.get<QSpinBox>("level")->value(), 100);
    QCOMPARE(w.text("hookInfo"), QStringLiteral("No hook set - Teasers will pick one automatically."));
    QCOMPARE(w.text("status"), QStringLiteral("Using defaults"));
    QCOMPARE(w.text("voiceoverSummary"), QStringLiteral("No voice insert set."));
    QVERIFY(w.waitForWaveform());
    QVERIFY(w.view()->markers().isEmpty());

    // OK on an untouched window must not create a row, or just looking at a file would mark it as
    // customised.
    w.ok();
    QCOMPARE(w.dialog->result(), int(QDialog::Accepted));
    QVERIFY(!hasStoredRow(m_short));
}

// The window's title and its header show a tag's or a file name's line
// breaks as blanks: the header is as high as a plain track's. What the
// window stores is kept under the file's own path.
void TrackToolDialogTest::aTitleOrFileNameOfManyLinesTakesOneLine_data()
{
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("shownTitle");  // empty: elided
    QTest::addColumn<QString>("shownFile");

    // "\r\n" counts as two characters and leaves two blanks, here and in the expected title. The
    // file name is cleaned in the same way, but its path on disk keeps the line break.
    QTest::newRow("line breaks") << "Ann\nBo" << "First\r\nSecond" << "two\nlines.wav" << "Ann Bo - First  Second"
                                 << "two lines.wav";
    QTest::newRow("line and paragraph separators, a tab")
        << "Ann" << "First\u2028Second\u2029" << "a\ttab\u2028.wav" << "Ann - First Second " << "a tab .wav";
    QStringList thirty;
    for (int line = 1; line <= 30; ++line)
        thirty << QString("Line %1").arg(line);
    // An empty shownTitle sends the test into its second branch, where the header is shortened and
    // the expected text is built from the title.
    QTest::newRow("a title of thirty lines") << "Ann" << thirty.join('\n') << "thirty.wav" << "" << "thirty.wav";
}

void TrackToolDialogTest::aTitleOrFileNameOfManyLinesTakesOneLine()
{
    QFETCH(QString, artist);
    QFETCH(QString, title);
    QFETCH(QString, fileName);
    QFETCH(QString, shownTitle);
    QFETCH(QString, shownFile);

    const QString path = m_folder + "/" + fileName;
    // QFile::copy() does not overwrite an existing file, so a copy left from an earlier run has to
    // go first.
    QFile::remove(path);
    QVERIFY(QFile::copy(m_short, path));
    TrackParams::remove(path);
    const Window plain(m_short);
    // The reference height comes from a window open at the same time, with the same font and
    // style, so no pixel count needs to be written down.
    const int plainHeader = plain.get<QLabel>("header")->sizeHint().height();

    Track track;
    track.filePath = path;
    track.artist = artist;
    track.title = title;
    TrackToolDialog dialog(track);
    dialog.show();
    auto* header = dialog.findChild<QLabel*>("header");
    QVERIFY(header);
    if (!shownTitle.isEmpty()) {
        QCOMPARE(dialog.windowTitle(), "Track Tool - " + shownTitle);
        QCOMPARE(header->text(), "<b>" + shownTitle + "</b><br><span style='color:#666;'>" + shownFile + "</span>");
        QCOMPARE(header->toolTip(), QString());
    } else {
        // The window title keeps the whole text. The header is cut with an ellipsis, and its tool
        // tip then gives the full title with the file name on a second line; when nothing is cut
        // there is no tool tip.
        const QString whole = "Ann - " + title.split('\n').join(' ');
        QCOMPARE(dialog.windowTitle(), "Track Tool - " + whole);
        QVERIFY2(header->text().contains(QChar(0x2026)) && !header->text().contains('\n'), qPrintable(header->text()));
        QCOMPARE(header->toolTip(), whole + "\n" + shownFile);
    }
    QCOMPARE(header->sizeHint().height(), plainHeader);

    // A level away from 100 % gives the window something to store; with defaults alone there would
    // be no row to find under the path with the line break.
    dialog.findChild<QSpinBox*>("level")->setValue(80);
    button(&dialog, "OK")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(hasStoredRow(path));
    QCOMPARE(TrackParams::load(path).level, 0.8);
    // init() clears only the two shared files, so this row has to be removed here.
    TrackParams::remove(path);
}

void TrackToolDialogTest::everyParameterMakesTheRoundTrip()
{
    const TrackParams stored = everyField();
    TrackParams::save(m_long, stored);

    Window w(m_long);
    // Marks are stored in milliseconds and shown in seconds: 1500 becomes 1.5 and 200250 becomes
    // 200.25.
    QCOMPARE(w.spin("Start")->value(), 1.5);
    QCOMPARE(w.spin("End")->value(), 200.25);
    QCOMPARE(w.spin("Intro")->value(), 12.34);
    QCOMPARE(w.spin("Hook out")->value(), 75.5);
    QCOMPARE(w.spin("Voice ins")->value(), 30.0);
    QCOMPARE(w.spin("mix")->value(), 4.25);
    QCOMPARE(w.spin("mixStart")->value(), 2.75);
    QCOMPARE(w.get<QSpinBox>("level")->value(), 57);
    QCOMPARE(w.get<QLineEdit>("tags")->text(), QStringLiteral("NEW, PROMO"));
    QVERIFY(w.get<QCheckBox>("disabled")->isChecked());
    QVERIFY(w.get<QCheckBox>("playBetween")->isChecked());
    QCOMPARE(w.get<QDateEdit>("toDate")->date(), QDate(2030, 12, 31));
    QVERIFY(w.get<QCheckBox>("dayparting")->isChecked());
    auto* grid = w.get<QTableWidget>("daypartGrid");
    // 127 covers hours 0 to 6, so column 6 is the last ticked one on Monday and column 7 the first
    // clear one. Row 4, column 23 is the single bit 1u << 23.
    QCOMPARE(grid->item(0, 6)->checkState(), Qt::Checked);
    QCOMPARE(grid->item(0, 7)->checkState(), Qt::Unchecked);
    QCOMPARE(grid->item(4, 23)->checkState(), Qt::Checked);
    QCOMPARE(w.text("status"), QStringLiteral("Customised"));
    QCOMPARE(w.text("hookInfo"), QStringLiteral("Hook length 15.5 s."));

    QVERIFY(w.waitForWaveform());
    const auto markers = w.view()->markers();
    // Seven markers: start, end, intro, outro, both hook marks and the voice insert. The fades and
    // mix times have values too but put no marker on the waveform.
    QCOMPARE(markers.size(), 7);
    QCOMPARE(markers.value("Voice ins"), (WaveformMarker{30000, QColor(240, 130, 200)}));
    QCOMPARE(markers.value("End"), (WaveformMarker{200250, QColor(220, 120, 120)}));

    // OK without an edit: the loaded set is compared as a whole, so any member that the window
    // drops or rounds fails here.
    w.ok();
    QCOMPARE(TrackParams::load(m_long), stored);
}

// Values the fields cannot show as stored go back unchanged when the
// operator leaves them alone, while an edited neighbour is still saved.
void TrackToolDialogTest::untouchedValuesAreWrittenBackAsLoaded_data()
{
    QTest::addColumn<TrackParams>("stored");
    // Starts from a default set and changes only what the row names, so a failing row points at
    // the value that was lost.
    auto with = [](auto change) {
        TrackParams p;
        change(p);
        return p;
    };
    // The intro and outro fields end at 120 s. Writing back what they show would turn 150000 into
    // 120000.
    QTest::newRow("intro and outro beyond 120 s") << with([](TrackParams& p) {
        p.intro = 150000;
        p.outro = 130500;
    });
    QTest::newRow("marks beyond an hour") << with([](TrackParams& p) {
        p.end = 4000000;
        p.voiceover.ins = 3700000;
        p.voiceover.source = "/srv/vo.mp3";
    });
    // The fields hold hundredths of a second: 1234 ms shows as 1.23, and saving that would lose
    // the last 4 ms.
    QTest::newRow("thousandths of a second") << with([](TrackParams& p) {
        p.start = 1234;
        p.hookIn = 61009;
        p.hookOut = 70001;
    });
    QTest::newRow("crossfades beyond their fields") << with([](TrackParams& p) {
        p.fadeIn = 45000;
        p.mix = 75000;
        p.fadeOut = 31000;
        p.mixStart = 90000;
    });
    // 0 ms is a stored value and differs from -1, which means not set, but a field at 0 reads "not
    // set" either way. Only keeping the loaded value can tell the two apart.
    QTest::newRow("crossfades of 0 ms") << with([](TrackParams& p) {
        p.fadeIn = 0;
        p.mix = 0;
        p.fadeOut = 0;
        p.mixStart = 0;
        p.rating = 3;
    });
    // +12 dB is a factor of 10^(12/20) = 3.981..., shown as 398 %. Taking the level back from the
    // field would store 3.98.
    QTest::newRow("a normalised level of +12 dB") << with([](TrackParams& p) { p.level = 3.981071705534973; });
    QTest::newRow("levels beyond the field") << with([](TrackParams& p) { p.level = 5.0; });
    QTest::newRow("a level below the field") << with([](TrackParams& p) { p.level = 0.05; });
    QTest::newRow("a level between percents") << with([](TrackParams& p) { p.level = 0.5734; });
    // A QDateEdit always holds some date, so the missing end date can only survive if the fields
    // are not read back untouched.
    QTest::newRow("one date of a range") << with([](TrackParams& p) { p.startDate = QDate(2030, 2, 3); });
    // Joined with commas and split again, these three tags would come back as "a", "b" and "c",
    // with the empty one and the blanks gone.
    QTest::newRow("tags with blanks and commas") << with([](TrackParams& p) { p.tags = {" a,b ", "", "c"}; });
    // The grid has columns 0 to 23, so bit 25 has no cell. Rebuilding the masks from ticks would
    // drop it.
    QTest::newRow("daypart bits beyond hour 23") << with([](TrackParams& p) { p.daypart = {1u << 25, 0, 0, 0, 0, 0, 1}; });
}

void TrackToolDialogTest::untouchedValuesAreWrittenBackAsLoaded()
{
    QFETCH(TrackParams, stored);
    TrackParams::save(m_long, stored);
    // First makes sure that the database itself keeps the odd values, so that a mismatch further
    // down comes from the window.
    QCOMPARE(TrackParams::load(m_long), stored);

    {
        Window w(m_long);
        w.ok();
    }
    QCOMPARE(TrackParams::load(m_long), stored);

    // An edit elsewhere changes only what was edited.
    {
        // A window that wrote back its stored set only when nothing at all was edited would pass
        // the first block; this one needs the choice made field by field.
        Window w(m_long);
        w.get<QCheckBox>("disabled")->setChecked(true);
        w.ok();
    }
    TrackParams expected = stored;
    expected.disabled = true;
    QCOMPARE(TrackParams::load(m_long), expected);
}

void TrackToolDialogTest::editedFieldsAreStoredFromTheField_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("key");
    QTest::addColumn<qint64>("expected");

    // 2.01 * 1000 is a little under 2010 in floating point and is cut to 2009. The test pins this,
    // and opens the window again to see that 2009 still shows as 2.01.
    QTest::newRow("a mark, truncated") << "Start" << 2.01 << "start" << qint64(2009);
    QTest::newRow("intro") << "Intro" << 30.0 << "intro" << qint64(30000);
    QTest::newRow("fade-in set") << "fadeIn" << 1.25 << "fadeIn" << qint64(1250);
    // Turning a fade back to 0 stores -1, not 0: once edited, the field's "not set" is taken at
    // its word.
    QTest::newRow("fade-in back to not set") << "fadeIn" << 0.0 << "fadeIn" << qint64(-1);
    QTest::newRow("mix start back to not set") << "mixStart" << 0.0 << "mixStart" << qint64(-1);
    QTest::newRow("mix") << "mix" << 59.99 << "mix" << qint64(59990);
}

void TrackToolDialogTest::editedFieldsAreStoredFromTheField()
{
    QFETCH(QString, field);
    QFETCH(double, value);
    QFETCH(QString, key);
    QFETCH(qint64, expected);

    TrackParams stored;
    stored.intro = 150000;  // stays, as nobody touches it in most rows
    // The rows that go back to "not set" need a value to leave: setting a spin box to the value it
    // already has counts as no change.
    stored.fadeIn = 5000;
    stored.mixStart = 3000;
    stored.level = 0.75;
    TrackParams::save(m_long, stored);
    {
        Window w(m_long);
        w.spin(field)->setValue(value);
        w.get<QSpinBox>("level")->setValue(57);
        w.ok();
    }
    const TrackParams saved = TrackParams::load(m_long);
    // Maps the row's key to the loaded member, so that one test body serves fields of different
    // names.
    const QHash<QString, qint64> values{{"start", saved.start}, {"intro", saved.intro}, {"fadeIn", saved.fadeIn},
                                        {"mix", saved.mix}, {"mixStart", saved.mixStart}};
    QCOMPARE(values.value(key), expected);
    QCOMPARE(saved.level, 0.57);
    if (key != "intro")
        QCOMPARE(saved.intro, qint64(150000));

    // A mark stored as 2009 ms shows 2.01 s again.
    if (field == "Start") {
        Window again(m_long);
        QCOMPARE(again.spin("Start")->text(), QStringLiteral("2.01 sec"));
    }
}

void TrackToolDialogTest::hookInformation_data()
{
    QTest::addColumn<double>("hookIn");
    QTest::addColumn<double>("hookOut");
    QTest::addColumn<QString>("text");

    QTest::newRow("none") << 0.0 << 0.0 << "No hook set - Teasers will pick one automatically.";
    QTest::newRow("out not set") << 5.0 << 0.0 << "Hook out must be after hook in.";
    QTest::newRow("out before in") << 20.0 << 10.0 << "Hook out must be after hook in.";
    // 30.99 - 10 = 20.99 rounds to "21.0" in the text yet is still allowed, while 31 - 10 = 21 is
    // refused. The limit is tested on the real length, not on the rounded one.
    QTest::newRow("just under 21 s") << 10.0 << 30.99 << "Hook length 21.0 s.";
    QTest::newRow("21 s") << 10.0 << 31.0 << "Hook is 21.0 s - must be under 21 s.";
    // A hook-in of 0 reads "not set" but counts as the start of the file, so a hook-out alone
    // makes a valid hook. The reverse row, with only a hook-in, does not.
    QTest::newRow("only out") << 0.0 << 12.5 << "Hook length 12.5 s.";
}

void TrackToolDialogTest::hookInformation()
{
    QFETCH(double, hookIn);
    QFETCH(double, hookOut);
    QFETCH(QString, text);
    // The file lasts 5 seconds and the marks reach 31, so the fields and this text have to work
    // without being cut to the file's length.
    Window w(m_short);
    w.spin("Hook in")->setValue(hookIn);
    w.spin("Hook out")->setValue(hookOut);
    QCOMPARE(w.text("hookInfo"), text);
}

void TrackToolDialogTest::marksFromTheWaveform()
{
    Window w(m_long);
    QVERIFY(w.waitForWaveform());
    WaveformView* view = w.view();
    QCOMPARE(view->durationMs(), qint64(240000));
    const int width = view->width();
    QVERIFY(width > 100);
    // Rounds the division up. With a width of 700, 10000 ms falls at 29.17 and gives pixel 30, so
    // the click never lands before the time asked for.
    auto xAt = [&](qint64 ms) { return int((ms * width + 240000 - 1) / 240000); };  // the first pixel at or after ms

    // A click places the mark chosen in "Place:"; beyond 120 s an outro
    // is held at 120 s.
    w.get<QComboBox>("placeList")->setCurrentText("Outro");
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(xAt(180000), 40));
    QCOMPARE(w.spin("Outro")->value(), 120.0);
    // The marker follows the field and not the mouse: the click was at 180 s, but both show 120.
    QCOMPARE(view->markers().value("Outro").ms, qint64(120000));

    // Fields hold hundredths of a second.
    auto near = [](double seconds, qint64 ms) { return std::abs(seconds - ms / 1000.0) <= 0.006; };
    w.get<QComboBox>("placeList")->setCurrentText("Start");
    const int startX = xAt(10000);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(startX, 40));
    const qint64 startMs = view->msAtPixel(startX);
    QVERIFY(near(w.spin("Start")->value(), startMs));
    // The marker holds the field's value times 1000, cut to whole milliseconds. The stored hook
    // marks below are computed in the same way.
    QCOMPARE(view->markers().value("Start").ms, qint64(w.spin("Start")->value() * 1000.0));

    // A drag sets the hook whatever "Place:" shows.
    const int from = xAt(60000);
    const int to = xAt(75000);
    // Press, move and release are sent one by one, because a press and release on the same spot
    // would be a click and place the chosen mark instead.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(from, 40));
    QTest::mouseMove(view, QPoint(to, 40));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(to, 40));
    const double hookIn = w.spin("Hook in")->value();
    const double hookOut = w.spin("Hook out")->value();
    QVERIFY(near(hookIn, view->msAtPixel(from)));
    QVERIFY(near(hookOut, view->msAtPixel(to)));
    QVERIFY(std::abs(hookIn - 60.0) < 0.5 && std::abs(hookOut - 75.0) < 0.5);
    // "Place:" still shows Start, so a drag that was also taken as a click would have moved this
    // mark.
    QVERIFY(near(w.spin("Start")->value(), startMs));
    QCOMPARE(view->markers().keys(), (QStringList{"Hook in", "Hook out", "Outro", "Start"}));

    w.ok();
    const TrackParams stored = TrackParams::load(m_long);
    QCOMPARE(stored.outro, qint64(120000));
    QCOMPARE(stored.hookIn, qint64(hookIn * 1000.0));
    QCOMPARE(stored.hookOut, qint64(hookOut * 1000.0));
}

void TrackToolDialogTest::resetToDefaults()
{
    const TrackParams stored = everyField();
    TrackParams::save(m_long, stored);
    {
        // Resetting changes the fields and nothing else. After Cancel the stored set must still be
        // whole; the second block shows that OK is what removes it.
        Window w(m_long);
        button(w.dialog.get(), "Reset to defaults")->click();
        QCOMPARE(w.text("status"), QStringLiteral("Using defaults"));
        QCOMPARE(w.spin("Start")->value(), 0.0);
        QCOMPARE(w.get<QSpinBox>("level")->value(), 100);
        QVERIFY(!w.get<QCheckBox>("dayparting")->isChecked());
        // Unticking a box also disables the widgets that depend on it, so the reset has to reach
        // the grid and the date fields through their boxes.
        QVERIFY(!w.get<QTableWidget>("daypartGrid")->isEnabled());
        QVERIFY(!w.get<QDateEdit>("fromDate")->isEnabled());
        QCOMPARE(w.text("voiceoverSummary"), QStringLiteral("No voice insert set."));
        button(w.dialog.get(), "Cancel")->click();
        QCOMPARE(w.dialog->result(), int(QDialog::Rejected));
    }
    QCOMPARE(TrackParams::load(m_long), stored);
    {
        Window w(m_long);
        button(w.dialog.get(), "Reset to defaults")->click();
        w.ok();
    }
    QVERIFY(!hasStoredRow(m_long));  // the rating went too
}

void TrackToolDialogTest::autoLevel_data()
{
    QTest::addColumn<double>("dbfs");  // peak of a 1 kHz stereo tone
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("label");

    // The gain aims at -18 LUFS: from -23 that is +5 dB, a factor of 10^(5/20) = 1.778, shown as
    // 178 %.
    QTest::newRow("-23 LUFS: +5 dB") << -23.0 << 178 << "-23.0 LUFS";
    // +22 dB wanted, +12 dB allowed: 398 %, which the field now holds.
    QTest::newRow("-40 LUFS: held at +12 dB") << -40.0 << 398 << "-40.0 LUFS";
    // -15 dB would be needed and -12 is the limit: 10^(-12/20) = 0.251, shown as 25 %.
    QTest::newRow("-3 LUFS: held at -12 dB") << -3.0 << 25 << "-3.0 LUFS";
}

void TrackToolDialogTest::autoLevel()
{
    QFETCH(double, dbfs);
    QFETCH(int, percent);
    QFETCH(QString, label);

    // Turns the decibels into a peak amplitude: -23 gives 10^(-23/20) = 0.0708. The level is part
    // of the file name, so each row measures a file of its own.
    const QString path = AudioFixtures::tone(m_folder + QString("/tone%1.flac").arg(-dbfs), 1000, 3,
                                             std::pow(10.0, dbfs / 20.0), 48000, 2);
    QVERIFY(!path.isEmpty());
    Window w(path);
    // The click is expected to return with the measurement finished: the level, the label and the
    // enabled button are checked straight after it, without a wait.
    button(w.dialog.get(), "Auto")->click();
    QCOMPARE(w.get<QSpinBox>("level")->value(), percent);
    QCOMPARE(w.text("measurement"), label);
    QVERIFY(button(w.dialog.get(), "Auto")->isEnabled());
    w.ok();
    // What is stored is the whole percent from the field, so the row held at +12 dB saves 3.98 and
    // not 3.981.
    QCOMPARE(TrackParams::load(path).level, percent / 100.0);
    TrackParams::remove(path);
}

void TrackToolDialogTest::streamsAndUndecodableFiles()
{
    // A file that does not decode: no waveform, "Could not measure", and
    // its stored marks are still handed to the view.
    const QString corrupt = AudioFixtures::corrupt(m_folder + "/corrupt.mp3");
    TrackParams stored;
    stored.start = 4000;
    stored.level = 0.8;
    TrackParams::save(corrupt, stored);
    {
        Window w(corrupt);
        // The marks reach the view some time after the window is shown, even when decoding fails,
        // hence the wait.
        QTRY_VERIFY(w.view()->markers().contains("Start"));
        QVERIFY(!w.view()->hasWaveform());
        button(w.dialog.get(), "Auto")->click();
        QCOMPARE(w.text("measurement"), QStringLiteral("Could not measure"));
        // A failed measurement leaves the stored 80 % alone instead of falling back to 100.
        QCOMPARE(w.get<QSpinBox>("level")->value(), 80);
        w.ok();
    }
    QCOMPARE(TrackParams::load(corrupt), stored);

    // Silence measures -70 LUFS: nothing to go by.
    const QString silent = AudioFixtures::silence(m_folder + "/silence.wav", 2);
    {
        Window w(silent);
        button(w.dialog.get(), "Auto")->click();
        QCOMPARE(w.text("measurement"), QStringLiteral("Could not measure"));
        QCOMPARE(w.get<QSpinBox>("level")->value(), 100);
    }

    // A stream: nothing is decoded, "Auto" does nothing, fields still save.
    const QString url = "http://127.0.0.1:9/stream";
    {
        Window w(url, true);
        // Lets the event loop run for a moment, so that the check does not come before a queued
        // load had a chance to start.
        QTest::qWait(50);
        QVERIFY(!w.view()->hasWaveform());
        button(w.dialog.get(), "Auto")->click();
        QCOMPARE(w.text("measurement"), QString());
        w.spin("Start")->setValue(3);
        w.ok();
    }
    QCOMPARE(TrackParams::load(url).start, qint64(3000));
    // A stream's parameters are stored under its URL, which init() does not clear.
    TrackParams::remove(url);
}

// ------------------------------------------------------------ voiceover

void TrackToolDialogTest::voiceInsertSummary_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("probability");
    QTest::addColumn<int>("position");
    QTest::addColumn<QDate>("notAfter");
    QTest::addColumn<QString>("summary");

    // A probability of 100 is left out of the text and 99 is shown. Position 0 reads as starting
    // at the mark and 1 as ending there.
    QTest::newRow("a file at the mark") << "/srv/vo/id.mp3" << 100 << 0 << QDate() << "id.mp3  (start at mark)";
    QTest::newRow("sometimes, ending at the mark") << "/srv/vo/id.mp3" << 99 << 1 << QDate() << "id.mp3  99%  (end at mark)";
    // The slash at the end must not give an empty name: the folder's own name is shown.
    QTest::newRow("a folder, until a day") << "/srv/vo/promos/" << 50 << 0 << QDate(2030, 3, 5)
                                           << "promos  50%  (start at mark)  until 5 Mar 2030";
    QTest::newRow("a name of many lines") << "/srv/vo/station\nid\t1.mp3" << 100 << 0 << QDate()
                                          << "station id 1.mp3  (start at mark)";
    // The test stores a mark of 1000 ms in this row too; without a source it still reads as no
    // voice insert.
    QTest::newRow("nothing") << "" << 100 << 0 << QDate() << "No voice insert set.";
}

void TrackToolDialogTest::voiceInsertSummary()
{
    QFETCH(QString, source);
    QFETCH(int, probability);
    QFETCH(int, position);
    QFETCH(QDate, notAfter);
    QFETCH(QString, summary);

    TrackParams stored;
    stored.voiceover.ins = 1000;
    stored.voiceover.source = source;
    stored.voiceover.probability = probability;
    stored.voiceover.position = position;
    stored.voiceover.notAfter = notAfter;
    // A rating gives the set something to be stored for, even in the row whose source is empty.
    stored.rating = 1;
    TrackParams::save(m_short, stored);
    Window w(m_short);
    QCOMPARE(w.text("voiceoverSummary"), summary);
    // Stored as it came, whatever the summary shows.
    w.ok();
    QCOMPARE(TrackParams::load(m_short).voiceover.source, source);
}

void TrackToolDialogTest::voiceoverEditor()
{
    TrackParams stored;
    stored.voiceover.ins = 1000;
    stored.voiceover.source = m_short;
    stored.voiceover.level = 0.57;
    TrackParams::save(m_short, stored);

    Window w(m_short);
    // Opened for a voiceover without a last day: unticked, disabled, a
    // month ahead; ticking enables the date. Then the edits, accepted.
    bool editor = false;
    // Set up before the click, which returns only once the editor has closed. The flag is set
    // first because a failed check inside the callback leaves just the callback, and
    // QVERIFY(editor) then still tells whether the editor was opened.
    ModalDriver::whenShown<VoiceoverParamsDialog>([&](VoiceoverParamsDialog* dialog) {
        editor = true;
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Voiceover parameters"));
        auto* notAfter = dialog->findChild<QDateEdit*>("notAfter");
        auto* untilBox = dialog->findChild<QCheckBox*>();
        QVERIFY(!untilBox->isChecked());
        QVERIFY(!notAfter->isEnabled());
        QCOMPARE(notAfter->date(), QDate::currentDate().addMonths(1));
        QCOMPARE(dialog->findChild<QSpinBox*>("level")->value(), 57);
        untilBox->setChecked(true);
        QVERIFY(notAfter->isEnabled());
        notAfter->setDate(QDate(2030, 6, 1));
        // Typed blanks around a path are dropped: the source saved below equals m_long without
        // them.
        dialog->findChild<QLineEdit*>("source")->setText("  " + m_long + "  ");
        dialog->findChild<QComboBox*>("position")->setCurrentIndex(1);
        dialog->findChild<QSpinBox*>("probability")->setValue(40);
        button(dialog, "OK")->click();
    });
    w.get<QPushButton>("voiceoverButton")->click();
    QVERIFY(editor);
    // Accepting the editor updates the window's summary at once, but nothing is stored until the
    // window's own OK.
    QCOMPARE(w.text("voiceoverSummary"), QStringLiteral("long.wav  40%  (end at mark)  until 1 Jun 2030"));

    // A cancelled editor changes nothing.
    bool cancelled = false;
    ModalDriver::whenShown<VoiceoverParamsDialog>([&](VoiceoverParamsDialog* dialog) {
        cancelled = true;
        dialog->findChild<QLineEdit*>("source")->setText("/elsewhere.mp3");
        button(dialog, "Cancel")->click();
    });
    w.get<QPushButton>("voiceoverButton")->click();
    QVERIFY(cancelled);

    // The mark belongs to the window and the rest to the editor. OK has to join them: 12 s from
    // here, the source, position, probability and date from the accepted editor, and the untouched
    // level from the stored set.
    w.spin("Voice ins")->setValue(12);
    w.ok();
    const VoiceoverParams saved = TrackParams::load(m_short).voiceover;
    QCOMPARE(saved.source, m_long);
    QCOMPARE(saved.position, 1);
    QCOMPARE(saved.probability, 40);
    QCOMPARE(saved.level, 0.57);
    QCOMPARE(saved.notAfter, QDate(2030, 6, 1));
    QCOMPARE(saved.ins, qint64(12000));

    // A voice insert without its mark is not a voiceover: with nothing else
    // set the row goes, and the choice with it.
    TrackParams::remove(m_short);
    {
        Window again(m_short);
        bool choose = false;
        ModalDriver::whenShown<VoiceoverParamsDialog>([&](VoiceoverParamsDialog* dialog) {
            choose = true;
            dialog->findChild<QLineEdit*>("source")->setText(m_long);
            button(dialog, "OK")->click();
        });
        again.get<QPushButton>("voiceoverButton")->click();
        QVERIFY(choose);
        QCOMPARE(again.text("voiceoverSummary"), QStringLiteral("long.wav  (start at mark)"));
        again.ok();
    }
    QVERIFY(!hasStoredRow(m_short));
}

void TrackToolDialogTest::voiceoverEditorKeepsWhatItCannotShow()
{
    // Values the editor cannot show as they are: a level of 350 % where the field ends at 200,
    // blanks that typed text would lose, and a position and probability outside the usual range.
    // The mark has no field here and must pass through.
    VoiceoverParams odd;
    odd.ins = 5000;
    odd.source = " /srv/vo/with blanks.mp3 ";
    odd.position = 2;
    odd.probability = 150;
    odd.level = 3.5;
    odd.notAfter = QDate(2029, 1, 2);
    {
        VoiceoverParamsDialog editor(odd);
        QCOMPARE(editor.findChild<QSpinBox*>("level")->value(), 200);
        QCOMPARE(editor.params(), odd);
    }
    {
        VoiceoverParamsDialog editor(odd);
        // One edit must replace just its own member. The level stays 3.5 although its field reads
        // 200.
        editor.findChild<QSpinBox*>("probability")->setValue(70);
        VoiceoverParams expected = odd;
        expected.probability = 70;
        QCOMPARE(editor.params(), expected);
    }
}

void TrackToolDialogTest::preListening()
{
    const QString folder = TestEnvironment::makeFolder("voice-inserts");
    // Lasts 20 seconds so that it is still playing when the second right click comes. The second
    // file is there to show that the order of names decides.
    const QString first = AudioFixtures::tone(folder + "/a-first.wav", 660, 20, 0.3, 44100, 2);
    QVERIFY(!AudioFixtures::tone(folder + "/b-second.wav", 660, 1, 0.3, 44100, 2).isEmpty());
    QVERIFY(!first.isEmpty());
    // An on-air output that is not the system's default.
    QSettings().setValue("audio/outputDevice", "An on-air card that is not the default");

    TrackParams stored;
    stored.voiceover.ins = 2000;
    stored.voiceover.source = folder;
    TrackParams::save(m_short, stored);
    Window w(m_short);
    QPushButton* voiceButton = w.get<QPushButton>("voiceoverButton");
    // Sends the context menu event straight to the button. sendEvent() returns after it has been
    // handled, so the summary can be checked on the next line.
    auto rightClick = [&] {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), voiceButton->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(voiceButton, &event);
    };

    // A folder plays its first audio file by name, on the system's default
    // output rather than the on-air one.
    rightClick();
    QCOMPARE(w.text("voiceoverSummary"), QStringLiteral("Pre-listening a-first.wav"));
    auto* player = w.dialog->findChild<AudioPlayer*>("preListenPlayer");
    QVERIFY(player);
    QVERIFY(player->device().isNull());
    QTRY_COMPARE_WITH_TIMEOUT(player->playbackState(), QMediaPlayer::PlayingState, 10000);
    // A playing state alone does not show that audio is moving, so the position has to leave 0 as
    // well.
    QTRY_VERIFY_WITH_TIMEOUT(player->position() > 0, 10000);

    // The next right click stops it and leaves the text.
    rightClick();
    QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);
    QCOMPARE(w.text("voiceoverSummary"), QStringLiteral("Pre-listening a-first.wav"));

    // Nothing to play: a folder without audio.
    bool editor = false;
    ModalDriver::whenShown<VoiceoverParamsDialog>([&](VoiceoverParamsDialog* dialog) {
        editor = true;
        // This path does not exist. It has to end in the same message as a folder without audio,
        // and leave the player stopped.
        dialog->findChild<QLineEdit*>("source")->setText(m_folder + "/no-such-folder");
        button(dialog, "OK")->click();
    });
    voiceButton->click();
    QVERIFY(editor);
    rightClick();
    QCOMPARE(w.text("voiceoverSummary"), QStringLiteral("Nothing to pre-listen."));
    QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);

    // Closing the window stops a pre-listening.
    bool back = false;
    ModalDriver::whenShown<VoiceoverParamsDialog>([&](VoiceoverParamsDialog* dialog) {
        back = true;
        dialog->findChild<QLineEdit*>("source")->setText(first);
        button(dialog, "OK")->click();
    });
    voiceButton->click();
    rightClick();
    QTRY_COMPARE_WITH_TIMEOUT(player->playbackState(), QMediaPlayer::PlayingState, 10000);
    // Taken before the window goes, because the plain pointer must not be used afterwards. A
    // QPointer turns null when its object is destroyed, which shows that the player went with the
    // window.
    QPointer<AudioPlayer> guard(player);
    w.dialog.reset();
    QVERIFY(!guard);
}

// ------------------------------------------------------------ availability

void TrackToolDialogTest::tagsAreSplitAtCommas()
{
    {
        Window w(m_short);
        auto* tags = w.get<QLineEdit>("tags");
        QCOMPARE(tags->placeholderText(), QStringLiteral("comma-separated labels, e.g. NEW, PROMO"));
        // Blanks around a tag are trimmed and empty parts dropped, while inner blanks, the order
        // and the repeated NEW are kept.
        tags->setText("  NEW ,PROMO,, summer hits ,NEW,");
        w.ok();
    }
    QCOMPARE(TrackParams::load(m_short).tags, (QStringList{"NEW", "PROMO", "summer hits", "NEW"}));
    Window again(m_short);
    QCOMPARE(again.get<QLineEdit>("tags")->text(), QStringLiteral("NEW, PROMO, summer hits, NEW"));
}

void TrackToolDialogTest::daypartGrid()
{
    {
        Window w(m_short);
        auto* grid = w.get<QTableWidget>("daypartGrid");
        QCOMPARE(grid->rowCount(), 7);
        QCOMPARE(grid->columnCount(), 24);
        QCOMPARE(grid->verticalHeaderItem(6)->text(), QStringLiteral("Sun"));
        QCOMPARE(grid->horizontalHeaderItem(23)->text(), QStringLiteral("23"));
        QVERIFY(!grid->isEnabled());
        w.get<QCheckBox>("dayparting")->setChecked(true);
        QVERIFY(grid->isEnabled());

        // Monday 0 to 6 by clicks, the first on the tick box itself, which
        // toggles the cell once; one more click on Tuesday 3 is undone.
        for (int hour = 0; hour <= 6; ++hour) {
            const QRect cell = grid->visualItemRect(grid->item(0, hour));
            // Six pixels from the left edge is on the tick box, where the item view already
            // toggles the cell by itself. A window that toggled it again on the click would leave
            // hour 0 clear.
            const QPoint at = hour == 0 ? cell.topLeft() + QPoint(6, cell.height() / 2) : cell.center();
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
        }
        const QPoint tuesday = grid->visualItemRect(grid->item(1, 3)).center();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tuesday);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tuesday);
        QCOMPARE(grid->item(0, 0)->checkState(), Qt::Checked);
        QCOMPARE(grid->item(1, 3)->checkState(), Qt::Unchecked);
        w.ok();
    }
    // Seven ticked hours from 0 to 6 set bits 0 to 6: 1 + 2 + 4 + 8 + 16 + 32 + 64 = 127.
    QCOMPARE(TrackParams::load(m_short).daypart, (std::array<quint32, 7>{127, 0, 0, 0, 0, 0, 0}));

    // A ticked box without a ticked cell stores no masks.
    {
        // The stored masks open this window with dayparting already ticked, so "Clear" empties the
        // grid under a ticked box.
        Window w(m_short);
        button(w.dialog.get(), "Clear")->click();
        w.ok();
    }
    QVERIFY(!TrackParams::hasDaypart(TrackParams::load(m_short)));
}

void TrackToolDialogTest::selectAllWithoutDayparting()
{
    {
        // The button fills the grid even while dayparting is off, but the ticks count only when
        // the box is ticked: this OK leaves no row.
        Window w(m_short);
        button(w.dialog.get(), "Select all")->click();
        QCOMPARE(w.get<QTableWidget>("daypartGrid")->item(6, 23)->checkState(), Qt::Checked);
        w.ok();
    }
    QVERIFY(!hasStoredRow(m_short));
    {
        Window w(m_short);
        // Ticking the box after "Select all" must keep the cells. 24 hours set bits 0 to 23, which
        // is 0xFFFFFF for each day.
        button(w.dialog.get(), "Select all")->click();
        w.get<QCheckBox>("dayparting")->setChecked(true);
        w.ok();
    }
    QCOMPARE(TrackParams::load(m_short).daypart, (std::array<quint32, 7>{0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
                                                                          0xFFFFFF, 0xFFFFFF, 0xFFFFFF}));
    Window w(m_short);
    QVERIFY(w.get<QCheckBox>("dayparting")->isChecked());
    QCOMPARE(w.get<QTableWidget>("daypartGrid")->item(3, 12)->checkState(), Qt::Checked);
}

void TrackToolDialogTest::dateRange()
{
    {
        Window w(m_short);
        QVERIFY(!w.get<QCheckBox>("playBetween")->isChecked());
        QVERIFY(!w.get<QDateEdit>("fromDate")->isEnabled());
        // With no dates stored, the disabled fields offer today and a month ahead. They are
        // suggestions and are not stored while the box is unticked.
        QCOMPARE(w.get<QDateEdit>("fromDate")->date(), QDate::currentDate());
        QCOMPARE(w.get<QDateEdit>("toDate")->date(), QDate::currentDate().addMonths(1));
        w.get<QCheckBox>("playBetween")->setChecked(true);
        QVERIFY(w.get<QDateEdit>("toDate")->isEnabled());
        w.get<QDateEdit>("fromDate")->setDate(QDate(2030, 9, 1));
        w.get<QDateEdit>("toDate")->setDate(QDate(2030, 8, 1));  // stored as entered
        w.ok();
    }
    TrackParams stored = TrackParams::load(m_short);
    QCOMPARE(stored.startDate, QDate(2030, 9, 1));
    QCOMPARE(stored.endDate, QDate(2030, 8, 1));
    {
        Window w(m_short);
        QVERIFY(w.get<QCheckBox>("playBetween")->isChecked());
        // Unticking drops both dates, whatever the fields still show. They were the one thing set
        // for this file, so its row goes too.
        w.get<QCheckBox>("playBetween")->setChecked(false);
        w.ok();
    }
    QVERIFY(!hasStoredRow(m_short));
}

OV_TEST_MAIN(TrackToolDialogTest)
#include "tst_tracktooldialog.moc"
