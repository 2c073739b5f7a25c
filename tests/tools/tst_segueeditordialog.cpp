/*
 * Drives the dialog that edits the mix point and fade at each junction between neighbouring
 * tracks. Most tests build it from tracks and stored overrides, read or change its fields, press a
 * button and compare the overrides it returns. Fields show seconds while overrides hold
 * milliseconds, with -1 for a value that is inherited. The list of overrides stays empty until OK
 * is pressed. The last test carries the result on into a station's playlist and checks the
 * position at which the engine mixes.
 */
#include "DialogDriver.h"
#include "MusicLibrary.h"
#include "MixPosition.h"
#include "SegueEditorDialog.h"
#include "TestMain.h"

#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QPushButton>
#include <QSettings>

using DialogDriver::button;

namespace {

// An empty artist is allowed and leaves the title alone in the junction's name. The path is built
// from the title, so tracks that need different paths need different titles.
Track song(const QString& artist, const QString& title)
{
    Track track;
    track.artist = artist;
    track.title = title;
    track.filePath = "/music/" + title + ".mp3";
    return track;
}

Track stopRow()
{
    Track track;
    track.isCommand = true;
    track.command = "stop";
    return track;
}

// Finds the spin boxes by object name, the kind followed by the junction's index from 0, as in
// "mix0" or "fade1". A name that is not found enters the list as null, so ask only for junctions
// the dialog has: one fewer than its tracks.
QList<QDoubleSpinBox*> fields(const SegueEditorDialog& dialog, const QString& kind, int junctions)
{
    QList<QDoubleSpinBox*> list;
    for (int i = 0; i < junctions; ++i)
        list << dialog.findChild<QDoubleSpinBox*>(kind + QString::number(i));
    return list;
}

}  // namespace

class SegueEditorDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void shownAndReturned_data();
    void shownAndReturned();
    void junctionsAreNamedByTheirTracks();
    void aJunctionsTitleIsOneLine_data();
    void aJunctionsTitleIsOneLine();
    void editedValues();
    void clearOverrides();
    void theEngineMixesWhereTheJunctionSays();

private:
    QString m_folder;
};

void SegueEditorDialogTest::initTestCase()
{
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder("segues");
}

// "OK" without changes gives back what the fields could show.
void SegueEditorDialogTest::shownAndReturned_data()
{
    QTest::addColumn<int>("tracks");
    QTest::addColumn<QList<SegueOverride>>("current");
    QTest::addColumn<QStringList>("shown");  // mix, fade of each junction
    QTest::addColumn<QList<SegueOverride>>("returned");

    // A stored 0 cannot be told from no value: the field reads "inherit" for it, and OK returns
    // -1.
    QTest::newRow("0 ms inherits") << 2 << QList<SegueOverride>{{0, 0}} << QStringList{"inherit", "inherit"}
                                   << QList<SegueOverride>{{-1, -1}};
    // The field ends at 60 seconds, so a longer stored value is cut to 60000 ms by OK alone,
    // without any edit.
    QTest::newRow("75 s shows as 60 s") << 2 << QList<SegueOverride>{{75000, 2000}}
                                        << QStringList{"60.00 sec", "2.00 sec"} << QList<SegueOverride>{{60000, 2000}};
    QTest::newRow("only a mix point") << 2 << QList<SegueOverride>{{1500, -1}} << QStringList{"1.50 sec", "inherit"}
                                      << QList<SegueOverride>{{1500, -1}};
    QTest::newRow("three tracks, nothing stored") << 3 << QList<SegueOverride>{{-1, -1}, {-1, -1}}
                                                  << QStringList{"inherit", "inherit", "inherit", "inherit"}
                                                  << QList<SegueOverride>{{-1, -1}, {-1, -1}};
    // The second junction has no stored pair, so it starts as inherited and comes back as {-1,
    // -1}; the result has a pair for each junction, whatever the length of the list passed in.
    QTest::newRow("fewer values than junctions") << 3 << QList<SegueOverride>{{250, 4000}}
                                                 << QStringList{"0.25 sec", "4.00 sec", "inherit", "inherit"}
                                                 << QList<SegueOverride>{{250, 4000}, {-1, -1}};
}

void SegueEditorDialogTest::shownAndReturned()
{
    QFETCH(int, tracks);
    QFETCH(QList<SegueOverride>, current);
    QFETCH(QStringList, shown);
    QFETCH(QList<SegueOverride>, returned);

    QList<Track> rows;
    for (int i = 0; i < tracks; ++i)
        rows << song("Artist", QString("Song %1").arg(i));
    SegueEditorDialog dialog(rows, current);
    // The number in the title is the count of tracks, shown above two. It is written out as 3
    // here, so a row with four tracks would need another expected title.
    QCOMPARE(dialog.windowTitle(), tracks > 2 ? QStringLiteral("Segue Editor 3") : QStringLiteral("Segue Editor"));
    QCOMPARE(dialog.findChildren<QGroupBox*>().size(), tracks - 1);
    QStringList texts;
    for (int i = 0; i < tracks - 1; ++i) {
        // Mix before fade, junction by junction, the order in which the "shown" column lists its
        // texts.
        texts << fields(dialog, "mix", tracks - 1).at(i)->text() << fields(dialog, "fade", tracks - 1).at(i)->text();
    }
    QCOMPARE(texts, shown);
    // Nothing is returned before OK, even though the fields already show values.
    QVERIFY(dialog.overrides().isEmpty());
    button(&dialog, "OK")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.overrides(), returned);
}

void SegueEditorDialogTest::junctionsAreNamedByTheirTracks()
{
    // Three rows make two junctions, and the middle track is named in both. A stop command counts
    // as a row and appears under its own label.
    SegueEditorDialog dialog({song("Ann", "First"), song("", "Second"), stopRow()}, {});
    const QList<QGroupBox*> boxes = dialog.findChildren<QGroupBox*>();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.at(0)->title(), QStringLiteral("Ann - First  →  Second"));
    QCOMPARE(boxes.at(1)->title(), QStringLiteral("Second  →  >> STOP <<"));
}

// A tag's line breaks, tabs and other controls show as blanks in the box's
// title and tooltip; the tracks and their junction values are kept.
void SegueEditorDialogTest::aJunctionsTitleIsOneLine_data()
{
    QTest::addColumn<Track>("from");
    QTest::addColumn<Track>("to");
    QTest::addColumn<QString>("title");    // empty: elided, the tooltip has it whole
    QTest::addColumn<QString>("toolTip");  // empty: none

    // Each control character becomes one blank, with no trimming or merging: the closing "\r\n"
    // leaves two blanks at the end of the title.
    QTest::newRow("line breaks in a title") << song("Ann", "First\nof two") << song("Bo", "Second\r\n")
                                            << "Ann - First of two  →  Bo - Second  " << "";
    // U+2028, U+2029 and the delete character count as controls too. The blank for U+2029 follows
    // the two after the arrow, which makes three before "Cy".
    QTest::newRow("a tab and separators in an artist")
        << song("Ann\tand\u2028Bo", "First") << song("\u2029Cy\x7f", "Second")
        << "Ann and Bo - First  →   Cy  - Second" << "";
    QStringList thirty;
    for (int line = 1; line <= 30; ++line)
        thirty << QString("Line %1").arg(line);
    QTest::newRow("a title of thirty lines")
        << song("Ann", thirty.join('\n')) << song("Bo", "Second") << ""
        << "Ann - " + thirty.join(' ') + "  →  Bo - Second";
}

void SegueEditorDialogTest::aJunctionsTitleIsOneLine()
{
    QFETCH(Track, from);
    QFETCH(Track, to);
    QFETCH(QString, title);
    QFETCH(QString, toolTip);

    SegueEditorDialog dialog({from, to}, {{1500, 2000}});
    const QList<QGroupBox*> boxes = dialog.findChildren<QGroupBox*>();
    QCOMPARE(boxes.size(), 1);
    const QString shown = boxes.at(0)->title();
    // An empty expected title marks the elided case. The exact cut is not compared, only the
    // start, the ellipsis and the whole name of the next track.
    if (!title.isEmpty()) {
        QCOMPARE(shown, title);
    } else {
        // The long title is elided on its one line, the next track stays.
        QVERIFY2(shown.startsWith("Ann - Line 1 Line 2 Line 3") && shown.contains(QChar(0x2026))
                     && shown.endsWith("  →  Bo - Second") && !shown.contains('\n'),
                 qPrintable(shown));
    }
    // The tooltip is set only when the title was shortened; otherwise it must be empty.
    QCOMPARE(boxes.at(0)->toolTip(), toolTip);
    button(&dialog, "OK")->click();
    QCOMPARE(dialog.overrides(), (QList<SegueOverride>{{1500, 2000}}));
}

void SegueEditorDialogTest::editedValues()
{
    SegueEditorDialog dialog({song("A", "1"), song("B", "2")}, {{-1, -1}});
    QDoubleSpinBox* mix = dialog.findChild<QDoubleSpinBox*>("mix0");
    QCOMPARE(mix->maximum(), 60.0);
    QCOMPARE(mix->singleStep(), 0.25);
    mix->setValue(3.75);
    dialog.findChild<QDoubleSpinBox*>("fade0")->setValue(0.5);
    button(&dialog, "OK")->click();
    // Seconds become milliseconds on return: 3.75 gives 3750 and 0.5 gives 500.
    QCOMPARE(dialog.overrides(), (QList<SegueOverride>{{3750, 500}}));
}

void SegueEditorDialogTest::clearOverrides()
{
    const QList<Track> rows{song("A", "1"), song("B", "2"), song("C", "3")};
    const QList<SegueOverride> stored{{4000, 1000}, {2000, -1}};
    {
        SegueEditorDialog dialog(rows, stored);
        button(&dialog, "Clear overrides")->click();
        QCOMPARE(dialog.findChild<QDoubleSpinBox*>("fade0")->text(), QStringLiteral("inherit"));
        button(&dialog, "OK")->click();
        // Clearing returns a pair of -1 for each junction rather than an empty list, so storing
        // the result overwrites the 4000, 1000 and 2000 held before.
        QCOMPARE(dialog.overrides(), (QList<SegueOverride>{{-1, -1}, {-1, -1}}));
    }
    {
        SegueEditorDialog dialog(rows, stored);
        button(&dialog, "Clear overrides")->click();
        button(&dialog, "Cancel")->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // Cancel drops the clearing: the list stays empty, which differs from the list of -1 pairs
        // that OK gives after the same click.
        QVERIFY(dialog.overrides().isEmpty());
    }
}

// What the window returns, stored on the playlist as the main window does,
// is where the engine mixes; clearing it gives the defaults back.
void SegueEditorDialogTest::theEngineMixesWhereTheJunctionSays()
{
    QSettings settings;
    // Starts from empty settings, so that the mix point of 2500 ms set below is the default the
    // second station falls back to.
    settings.clear();
    settings.setValue("playback/crossfadeEnabled", true);
    settings.setValue("playback/fadeInMs", 80);
    settings.setValue("playback/fadeOutMs", 120);
    settings.setValue("playback/mixPointMs", 2500);

    // Edits the junction between the first two rows: the stored overrides go in, the change is
    // made, and the result is stored from row 0. OK must come before overrides() is read, since
    // the list is empty until then.
    auto edit = [](Station& station, auto change) {
        QList<Track> rows = station.model.tracks().mid(0, 2);
        SegueEditorDialog dialog(rows, station.model.segueOverrides(0, 1));
        change(dialog);
        button(&dialog, "OK")->click();
        station.model.setSegueOverrides(0, dialog.overrides());
    };
    {
        Station station(m_folder);
        station.addRows({"a", "b"});
        edit(station, [](SegueEditorDialog& dialog) { dialog.findChild<QDoubleSpinBox*>("mix0")->setValue(6.5); });
        QCOMPARE(station.model.segueOverride(0), (SegueOverride{6500, -1}));
        // The mix point counts back from the track's end: 180000 - 6500 = 173500. The fade was
        // left alone and stays -1.
        QCOMPARE(mixPosition(station, 180000), qint64(173500));
    }
    {
        Station station(m_folder);
        station.addRows({"a", "b"});
        // Stored directly, so the dialog opens with a value for the button to clear.
        station.model.setSegueOverrides(0, {{6500, -1}});
        edit(station, [](SegueEditorDialog& dialog) { button(&dialog, "Clear overrides")->click(); });
        QVERIFY(!station.model.segueOverride(0).isSet());
        // With the override gone the setting applies again: 180000 - 2500 = 177500.
        QCOMPARE(mixPosition(station, 180000), qint64(177500));
    }
}

OV_TEST_MAIN(SegueEditorDialogTest)
#include "tst_segueeditordialog.moc"
