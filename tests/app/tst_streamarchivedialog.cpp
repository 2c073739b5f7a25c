/*
 * Drives the archive window as an operator would, with a real recorder behind it, and checks both
 * sides. A test sets up a StreamArchive, builds a StreamArchiveDialog on it, reaches the widgets
 * through Form, and compares what the window shows with the recorder's config, the stored settings
 * and the recorded file. Values go from the recorder into the form when the dialog is built, and
 * from the form to the recorder and the store when recording is started, so setConfig has to come
 * before the dialog. Starting and stopping take effect later, which is why the tests wait on the
 * recorder's state. The tests share the private music folder made once in initTestCase and a
 * settings store emptied before each run.
 */
#include "AudioFixtures.h"
#include "ModalDriver.h"
#include "SoundServer.h"
#include "StreamArchive.h"
#include "TestMain.h"
#include "TestSignals.h"
#include "dialogs/StreamArchiveDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>

#include <memory>

namespace {

// Hang guards, ten times what the waits below take on two cores busy with other
// work: a stopped archive ends its encoder within six seconds, and the file and
// the window show what was recorded within three.
constexpr int archiveStopGuardMs = 60000;
constexpr int shownGuardMs = 30000;

// The window's widgets, found the way the operator sees them.
struct Form
{
    // Most widgets are found by object name, so renaming one in the dialog leaves a null pointer
    // here. The pointers belong to the dialog and are good only while it lives.
    explicit Form(StreamArchiveDialog& dialog)
        : folder(dialog.findChild<QLineEdit*>("folderEdit"))
        , pattern(dialog.findChild<QLineEdit*>("patternEdit"))
        , example(dialog.findChild<QLabel*>("exampleLabel"))
        , bitrate(dialog.findChild<QComboBox*>("bitrateCombo"))
        , split(dialog.findChild<QSpinBox*>("splitSpin"))
        , internalMix(dialog.findChild<QCheckBox*>("internalMixCheck"))
        , device(dialog.findChild<QComboBox*>("deviceCombo"))
        , status(dialog.findChild<QLabel*>("statusLabel"))
        , startStop(dialog.findChild<QPushButton*>("startStopButton"))
    {
        // These two buttons are told apart by their captions, so a changed caption leaves the
        // pointer at its null default. Buttons with other captions are passed over.
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            if (button->text() == QLatin1String("Browse..."))
                browse = button;
            else if (button->text() == QLatin1String("Close"))
                close = button;
        }
    }

    // False when a single lookup came back null. The other tests use the pointers unchecked, so a
    // widget added to Form belongs in this list too.
    bool complete() const
    {
        return folder && pattern && example && bitrate && split && internalMix && device && status && startStop
            && browse && close;
    }

    // Which inputs can be changed, in form order.
    QList<bool> inputsEnabled() const
    {
        // Seven entries whose order must match allEnabled and onlyBrowseEnabled below. An input
        // added here needs an entry in both lists, or the comparisons fail on length.
        return {folder->isEnabled(), pattern->isEnabled(), bitrate->isEnabled(), split->isEnabled(),
                internalMix->isEnabled(), device->isEnabled(), browse->isEnabled()};
    }

    QLineEdit* folder;
    QLineEdit* pattern;
    QLabel* example;
    QComboBox* bitrate;
    QSpinBox* split;
    QCheckBox* internalMix;
    QComboBox* device;
    QLabel* status;
    QPushButton* startStop;
    // These two start as null because the constructor's loop sets them only on a match; the
    // members above are set in the initializer list.
    QPushButton* browse = nullptr;
    QPushButton* close = nullptr;
};

const QList<bool> allEnabled = {true, true, true, true, true, true, true};
// The state while recording: every field is locked, and only the last entry, the Browse button,
// stays usable.
const QList<bool> onlyBrowseEnabled = {false, false, false, false, false, false, true};

// Feeds the recorder from the test's side, in blocks of a tenth of a second, as fast as the loop
// runs and not at playing speed. 2.0 gives 20 blocks; a part of a tenth is cut off, so 0.25 would
// give 2.
void pushSeconds(StreamArchive& archive, double seconds)
{
    for (int i = 0; i < int(seconds * 10); ++i)
        archive.pushAudio(TestSignals::sineBuffer(0.1, 44100, 2));
}

// Answers the next folder chooser: picks `folder`, or cancels when it is
// empty; hands back the chooser's caption and starting folder.
void answerNextFolderChooser(const QString& folder, QString* seen)
{
    // Has to be set up before the click that opens the chooser, since the callers read the result
    // as soon as click() returns. The folder is copied into the callback, but `seen` is a bare
    // pointer and must still be valid when the chooser appears.
    ModalDriver::whenShown<QFileDialog>([folder, seen](QFileDialog* chooser) {
        *seen = chooser->windowTitle() + QLatin1Char('|') + chooser->directory().absolutePath();
        // An empty folder name stands for the operator cancelling.
        if (folder.isEmpty()) {
            chooser->reject();
            return;
        }
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
        // going through the base class still runs the chooser's version.
        chooser->setDirectory(folder);
        static_cast<QDialog*>(chooser)->accept();  // the chooser's own accept, which checks the folder
    });
}

}  // namespace

// Qt Test runs the private slots in the order declared and feeds each one from the slot of the
// same name ending in _data, if there is one. In the tests the recorder is declared before the
// dialog that is given its address, so the dialog is destroyed first.
class StreamArchiveDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void windowLayout();
    void formIsFilledFromTheRecorder_data();
    void formIsFilledFromTheRecorder();
    void theExampleFollowsTheFileNameField();
    void startingAppliesAndStoresTheForm();
    void recordsTheInternalMix();
    void recordsTheChosenCaptureDevice();
    void aFailedStartLeavesTheFormReady();
    void browseReplacesTheFolderOnlyWhenOneIsChosen();
    void statusText_data();
    void statusText();

private:
    // Set once in initTestCase and then only read; it is what an empty folder setting is expected
    // to turn into.
    QString m_musicFolder;
};

void StreamArchiveDialogTest::initTestCase()
{
    // The user's music folder, where recordings go without a folder, is a
    // private one for this test.
    m_musicFolder = TestEnvironment::makeFolder(QStringLiteral("music"));
    // On Linux, QStandardPaths looks up the music folder in this file, as a quoted path after
    // XDG_MUSIC_DIR.
    QFile userDirs(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                   + QStringLiteral("/user-dirs.dirs"));
    QVERIFY(userDirs.open(QIODevice::WriteOnly));
    userDirs.write("XDG_MUSIC_DIR=\"" + QFile::encodeName(m_musicFolder) + "\"\n");
    // Closing writes out the buffered line; the lookup below reads the file from disk and would
    // otherwise miss it.
    userDirs.close();
    // Stops the run here if the redirection did not take, before a test can record into some other
    // folder.
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::MusicLocation), m_musicFolder);
    QVERIFY(StreamArchive::encoderAvailable());
}

void StreamArchiveDialogTest::init()
{
    // Runs before each test and each data row. Without it, the checks that a key is absent from
    // the store would see what an earlier test saved.
    QSettings().clear();
}

void StreamArchiveDialogTest::windowLayout()
{
    StreamArchive archive;
    StreamArchiveDialog dialog(&archive);
    Form form(dialog);
    QVERIFY(form.complete());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Stream Archive"));
    QCOMPARE(dialog.minimumWidth(), 520);
    QStringList groups;
    for (const QGroupBox* group : dialog.findChildren<QGroupBox*>())
        groups << group->title();
    QCOMPARE(groups, QStringList({"Output", "Source"}));
    QStringList bitrates;
    for (int i = 0; i < form.bitrate->count(); ++i)
        bitrates << form.bitrate->itemText(i);
    // The order matters beyond looks: 64 comes first, and the first entry is what a bitrate
    // outside this list opens on.
    QCOMPARE(bitrates, QStringList({"64", "96", "128", "192", "256", "320"}));
    QVERIFY(!form.bitrate->isEditable());
    QCOMPARE(form.split->minimum(), 0);
    // 1440 minutes is one day. The tests that load a split of 2000 rely on this limit to cut it
    // down.
    QCOMPARE(form.split->maximum(), 1440);
    QCOMPARE(form.split->suffix(), QStringLiteral(" min"));
    QCOMPARE(form.pattern->toolTip(),
             QStringLiteral("Date/time pattern. Literal text must be in 'single quotes', e.g. 'Show_'yyyy-MM-dd_HH-mm"));
    QCOMPARE(form.split->toolTip(), QStringLiteral("Start a new file at this interval, e.g. 60 for hourly."));
    QCOMPARE(form.example->styleSheet(), QStringLiteral("color:#666;"));
    QCOMPARE(form.internalMix->text(), QStringLiteral("Record this application's own on-air mix"));

    // "System default" first, then every input in the system's order.
    QCOMPARE(form.device->itemText(0), QStringLiteral("System default"));
    // The default entry carries an empty device name, while the others carry their description.
    // That is how choosing it ends up as an empty inputDevice in the config.
    QCOMPARE(form.device->itemData(0).toString(), QString());
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    QCOMPARE(form.device->count(), inputs.size() + 1);
    for (int i = 0; i < inputs.size(); ++i) {
        QCOMPARE(form.device->itemText(i + 1), inputs.at(i).description());
        QCOMPARE(form.device->itemData(i + 1).toString(), inputs.at(i).description());
    }

    QCOMPARE(form.status->text(), QStringLiteral("Not recording."));
    QCOMPARE(form.startStop->text(), QStringLiteral("Start recording"));
    QCOMPARE(form.inputsEnabled(), allEnabled);

    // "Close" closes the window and leaves the recorder alone.
    dialog.show();
    // The window is shown first because isVisible() would be false anyway for a window that never
    // appeared.
    form.close->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
    QVERIFY(!QSettings().contains(QStringLiteral("archive/folder")));
}

// The words MUSIC, MIC and mic-case are placeholders, since the real folder and device name are
// known only at run time; the test puts them in before use.
void StreamArchiveDialogTest::formIsFilledFromTheRecorder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("bitrate");
    QTest::addColumn<int>("splitMinutes");
    QTest::addColumn<bool>("internalMix");
    QTest::addColumn<QString>("inputDevice");
    QTest::addColumn<QString>("shownFolder");  // "MUSIC" = the user's music folder
    QTest::addColumn<QString>("shownBitrate");
    QTest::addColumn<QString>("shownSplit");
    QTest::addColumn<QString>("shownDevice");  // "MIC" = the FIFO microphone's description

    // An empty folder is shown as the user's music folder, and an empty device as the system
    // default.
    QTest::newRow("defaults") << "" << 128 << 60 << false << "" << "MUSIC" << "128" << "60 min"
                              << "System default";
    QTest::newRow("a bitrate not offered opens on the first") << "/srv/air" << 160 << 30 << true << ""
                                                              << "/srv/air" << "64" << "30 min" << "System default";
    // 0 is the spin box's minimum, shown as a word in place of "0 min".
    QTest::newRow("no split shows never") << "/srv/air" << 320 << 0 << true << "" << "/srv/air" << "320" << "never"
                                          << "System default";
    QTest::newRow("a split beyond a day shows a day") << "/srv/air" << 64 << 2000 << false << "" << "/srv/air"
                                                      << "64" << "1440 min" << "System default";
    QTest::newRow("a present device") << "" << 192 << 60 << false << "MIC" << "MUSIC" << "192" << "60 min" << "MIC";
    QTest::newRow("a device that is not present") << "" << 192 << 60 << false << "Desk mic" << "MUSIC" << "192"
                                                  << "60 min" << "System default";
    // Device names are matched exactly: the same name in other letter case counts as a device that
    // is not there.
    QTest::newRow("a device differing in letter case") << "" << 192 << 60 << false << "mic-case" << "MUSIC"
                                                       << "192" << "60 min" << "System default";
}

void StreamArchiveDialogTest::formIsFilledFromTheRecorder()
{
    QFETCH(QString, folder);
    QFETCH(int, bitrate);
    QFETCH(int, splitMinutes);
    QFETCH(bool, internalMix);
    QFETCH(QString, inputDevice);
    QFETCH(QString, shownFolder);
    QFETCH(QString, shownBitrate);
    QFETCH(QString, shownSplit);
    QFETCH(QString, shownDevice);
    const QString mic = SoundServer::fifoInput().description();
    QVERIFY2(!mic.isEmpty(), "no sound server: run the tests through scripts/test.sh");
    // For mic-case the name must differ from the real one in case alone. Upper case serves unless
    // the name is in upper case already, when lower case is used; otherwise the row would hold the
    // true name and find the device.
    if (inputDevice == QLatin1String("MIC"))
        inputDevice = mic;
    else if (inputDevice == QLatin1String("mic-case"))
        inputDevice = mic.toUpper() == mic ? mic.toLower() : mic.toUpper();
    if (shownDevice == QLatin1String("MIC"))
        shownDevice = mic;
    if (shownFolder == QLatin1String("MUSIC"))
        shownFolder = m_musicFolder;

    // The settings store says otherwise: the form follows the recorder.
    ArchiveSettings stored;
    // A form filled from the store would show this folder in every row, and no row expects it.
    stored.folder = QStringLiteral("/from/the/store");
    stored.save();
    ArchiveSettings config;
    config.folder = folder;
    config.namePattern = QStringLiteral("'Show_'yyyy");
    config.bitrate = bitrate;
    config.splitMinutes = splitMinutes;
    config.internalMix = internalMix;
    config.inputDevice = inputDevice;
    StreamArchive archive;
    archive.setConfig(config);

    StreamArchiveDialog dialog(&archive);
    Form form(dialog);
    QCOMPARE(form.folder->text(), shownFolder);
    QCOMPARE(form.pattern->text(), QStringLiteral("'Show_'yyyy"));
    QCOMPARE(form.bitrate->currentText(), shownBitrate);
    // text() includes the suffix, so the rows expect "60 min" and not "60".
    QCOMPARE(form.split->text(), shownSplit);
    QCOMPARE(form.internalMix->isChecked(), internalMix);
    QCOMPARE(form.device->currentText(), shownDevice);
}

void StreamArchiveDialogTest::theExampleFollowsTheFileNameField()
{
    StreamArchive archive;
    StreamArchiveDialog dialog(&archive);
    Form form(dialog);
    const QString year = QString::number(QDate::currentDate().year());
    QVERIFY2(form.example->text().startsWith(QStringLiteral("Example: Ondiravox_") + year),
             qPrintable(form.example->text()));
    QVERIFY(form.example->text().endsWith(QStringLiteral(".mp3")));

    form.pattern->setText(QStringLiteral("'Morning show'"));
    // The whole pattern is quoted, so no date enters the name and it can be compared exactly.
    QCOMPARE(form.example->text(), QStringLiteral("Example: Morning show.mp3"));
    // A pattern with a folder in it shows the name without the folder.
    form.pattern->setText(QStringLiteral("'shows/Late'"));
    // The slash is part of the quoted text and still counts as a folder separator.
    QCOMPARE(form.example->text(), QStringLiteral("Example: Late.mp3"));
    // Typing a folder changes no example.
    form.folder->setText(QStringLiteral("/elsewhere"));
    QCOMPARE(form.example->text(), QStringLiteral("Example: Late.mp3"));
    // Nothing reached the recorder or the store by typing.
    QCOMPARE(archive.config().namePattern, ArchiveSettings::defaultNamePattern());
    QVERIFY(!QSettings().contains(QStringLiteral("archive/namePattern")));
}

void StreamArchiveDialogTest::startingAppliesAndStoresTheForm()
{
    // Most of these values are ones the form cannot show or has no field for, so that starting has
    // to change them: 160 becomes 64, 2000 becomes 1440, and the absent device becomes the
    // default. Only internalMix comes through as it was set.
    ArchiveSettings config;
    config.folder.clear();  // the music folder
    config.bitrate = 160;
    config.sampleRate = 48000;
    config.channels = 1;
    config.splitMinutes = 2000;
    config.stopAfterMs = 60000;
    config.internalMix = true;
    config.inputDevice = QStringLiteral("Desk mic");
    StreamArchive archive;
    archive.setConfig(config);

    StreamArchiveDialog dialog(&archive);
    Form form(dialog);
    // The blanks outside the quotes are expected to be trimmed before the pattern is applied and
    // stored.
    form.pattern->setText(QStringLiteral("  'From the window'  "));
    form.startStop->click();
    QTRY_VERIFY_WITH_TIMEOUT(archive.isRecording(), 10000);
    // Gives the encoder something to write, so that the finished file can be probed at the end.
    pushSeconds(archive, 1.0);

    // Every field of the form, with the rate, channels and stop-after limit
    // at the record's defaults.
    const ArchiveSettings applied = archive.config();
    QCOMPARE(applied.folder, m_musicFolder);
    QCOMPARE(applied.namePattern, QStringLiteral("'From the window'"));
    QCOMPARE(applied.bitrate, 64);
    QCOMPARE(applied.sampleRate, 44100);
    QCOMPARE(applied.channels, 2);
    QCOMPARE(applied.splitMinutes, 1440);
    QCOMPARE(applied.stopAfterMs, 0);
    QCOMPARE(applied.internalMix, true);
    QCOMPARE(applied.inputDevice, QString());
    QCOMPARE(archive.currentFile(), m_musicFolder + QStringLiteral("/From the window.mp3"));

    QSettings store;
    QCOMPARE(store.value("archive/folder").toString(), m_musicFolder);
    QCOMPARE(store.value("archive/namePattern").toString(), QStringLiteral("'From the window'"));
    QCOMPARE(store.value("archive/bitrate").toInt(), 64);
    QCOMPARE(store.value("archive/sampleRate").toInt(), 44100);
    QCOMPARE(store.value("archive/channels").toInt(), 2);
    QCOMPARE(store.value("archive/splitMinutes").toInt(), 1440);
    QCOMPARE(store.value("archive/internalMix").toBool(), true);
    // A missing key would also read back as an empty string, so its presence is checked on its
    // own.
    QVERIFY(store.contains("archive/inputDevice"));
    QCOMPARE(store.value("archive/inputDevice").toString(), QString());

    form.startStop->click();
    QTRY_VERIFY_WITH_TIMEOUT(!archive.isRecording(), archiveStopGuardMs);
    // currentFile() still names the recording after it has ended. It is read only once
    // isRecording() is false, when the encoder has finished the file.
    QCOMPARE(AudioFixtures::probe(archive.currentFile()).value("codec_name"), QStringLiteral("mp3"));
    // The probe reports bits per second; the whole-number division turns 64000 into 64.
    QCOMPARE(AudioFixtures::probe(archive.currentFile()).value("bit_rate").toInt() / 1000, 64);
}

void StreamArchiveDialogTest::recordsTheInternalMix()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("internal"));
    QDateTime now(QDate(2024, 3, 5), QTime(7, 8, 9));
    StreamArchive archive;
    // The clock reads `now` by reference, so the test moves time by assigning to it. `now` is
    // declared before the recorder and therefore outlives it.
    archive.setClock([&now] { return now; });
    ArchiveSettings config;
    config.folder = folder;
    // Characters that mean something to a rich-text label.
    config.namePattern = QStringLiteral("'Tom & Jerry <live>_'HH-mm");
    // No splitting: the name and length checked at the end are those of one file, although the
    // clock jumps by more than an hour.
    config.splitMinutes = 0;
    config.internalMix = true;
    archive.setConfig(config);

    StreamArchiveDialog dialog(&archive);
    Form form(dialog);
    form.startStop->click();
    QTRY_VERIFY_WITH_TIMEOUT(archive.isRecording(), 10000);
    QCOMPARE(form.startStop->text(), QStringLiteral("Stop recording"));
    QCOMPARE(form.inputsEnabled(), onlyBrowseEnabled);
    // The clock stands still, so the elapsed time is exactly zero however long the start took. The
    // name is escaped for the rich-text label.
    QCOMPARE(form.status->text(),
             QStringLiteral("<b>Recording</b> Tom &amp; Jerry &lt;live&gt;_07-08.mp3 &mdash; 00:00:00"));
    pushSeconds(archive, 2.0);

    // The running time is read again every second.
    now = now.addSecs(3600 + 2 * 60 + 3);
    QTRY_COMPARE_WITH_TIMEOUT(
        form.status->text(),
        QStringLiteral("<b>Recording</b> Tom &amp; Jerry &lt;live&gt;_07-08.mp3 &mdash; 01:02:03"), shownGuardMs);

    // A stop from elsewhere (a command, the stop-after limit) shows as soon
    // as the recording has ended.
    const QString file = archive.currentFile();
    // Goes past the window's button on purpose: the form must follow the recorder's state and not
    // its own clicks.
    archive.stop();
    QTRY_COMPARE_WITH_TIMEOUT(form.startStop->text(), QStringLiteral("Start recording"), archiveStopGuardMs);
    QCOMPARE(form.inputsEnabled(), allEnabled);
    QCOMPARE(form.status->text(), QStringLiteral("Not recording."));

    // On disk the name has its plain characters; the escaping belongs to the label alone.
    QCOMPARE(file, folder + QStringLiteral("/Tom & Jerry <live>_07-08.mp3"));
    const double seconds = AudioFixtures::probe(file).value("duration").toDouble();
    // The length comes from the 2 seconds of audio pushed and not from the clock, which moved on
    // by over an hour. The bounds leave room around 2.0 for the encoder.
    QVERIFY2(seconds > 1.5 && seconds < 2.6, qPrintable(QString::number(seconds)));
}

void StreamArchiveDialogTest::recordsTheChosenCaptureDevice()
{
    QVERIFY2(SoundServer::isAvailable(), "no sound server: run the tests through scripts/test.sh");
    const QString mic = SoundServer::fifoInput().description();
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("capture"));
    StreamArchive archive;
    StreamArchiveDialog dialog(&archive);
    Form form(dialog);
    form.folder->setText(folder);
    form.split->setValue(0);
    QVERIFY(!form.internalMix->isChecked());
    const int micItem = form.device->findText(mic);
    // Item 0 is the system default and -1 means not found, so only a value above 0 is the
    // microphone itself.
    QVERIFY(micItem > 0);
    form.device->setCurrentIndex(micItem);
    form.startStop->click();
    QTRY_VERIFY_WITH_TIMEOUT(archive.isRecording(), 10000);
    QCOMPARE(archive.config().inputDevice, mic);
    QCOMPARE(QSettings().value("archive/inputDevice").toString(), mic);

    // MP3 reaches the file once ffmpeg has taken about 1.3 s of audio.
    const QString file = archive.currentFile();
    // Writes half a second of tone at a time until the file has 4000 bytes, at most 20 times or 10
    // seconds of audio. qWait keeps events running between the writes.
    for (int i = 0; i < 20 && QFileInfo(file).size() < 4000; ++i) {
        QVERIFY(SoundServer::writeToMic(TestSignals::sinePcm(0.5, 44100, 1, 1000.0, 0.6)));
        QTest::qWait(100);
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() >= 4000, shownGuardMs);
    form.startStop->click();
    QTRY_VERIFY_WITH_TIMEOUT(!archive.isRecording(), 10000);
    QCOMPARE(form.status->text(), QStringLiteral("Not recording."));
    const double peak = AudioFixtures::peakLevel(file);
    // The tone went in at 0.6, so a peak above 0.45 shows that the file holds the microphone's
    // sound and not silence.
    QVERIFY2(peak > 0.45, qPrintable(QString::number(peak)));
}

void StreamArchiveDialogTest::aFailedStartLeavesTheFormReady()
{
    // A folder that can never be made: it would sit below a plain file.
    const QString base = TestEnvironment::makeFolder(QStringLiteral("blocked"));
    QFile plain(base + QStringLiteral("/a-file"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString impossible = base + QStringLiteral("/a-file/recordings");

    StreamArchive archive;
    QStringList log;
    // Connected before the click, so that no line the recorder logs on the way to refusing is
    // missed.
    connect(&archive, &StreamArchive::logMessage, this, [&log](const QString& line) { log << line; });
    StreamArchiveDialog dialog(&archive);
    Form form(dialog);
    form.folder->setText(impossible);
    // With the internal mix chosen, the test does not hang on a capture device; the folder is what
    // has to fail.
    form.internalMix->setChecked(true);
    form.startStop->click();

    // Waits for both: a logged line shows that the recorder answered, and isStarting() being false
    // that the attempt is over, so the state read next is final.
    QTRY_VERIFY_WITH_TIMEOUT(!log.isEmpty() && !archive.isStarting(), 10000);
    QVERIFY(!archive.isRecording());
    QCOMPARE(form.startStop->text(), QStringLiteral("Start recording"));
    QCOMPARE(form.status->text(), QStringLiteral("Not recording."));
    QCOMPARE(form.inputsEnabled(), allEnabled);
    QVERIFY2(!log.isEmpty() && log.last().startsWith(QStringLiteral("Stream Archive: cannot write ")),
             qPrintable(log.join('\n')));
    // The form was applied and stored before the recorder refused.
    QCOMPARE(QSettings().value("archive/folder").toString(), impossible);
}

void StreamArchiveDialogTest::browseReplacesTheFolderOnlyWhenOneIsChosen()
{
    const QString start = TestEnvironment::makeFolder(QStringLiteral("browse-start"));
    const QString chosen = TestEnvironment::makeFolder(QStringLiteral("browse-chosen"));
    StreamArchive archive;
    StreamArchiveDialog dialog(&archive);
    Form form(dialog);
    form.folder->setText(start);

    QString seen;
    answerNextFolderChooser(QString(), &seen);
    form.browse->click();
    // Caption and starting folder, joined by a bar: the chooser opens at the folder standing in
    // the field.
    QCOMPARE(seen, QStringLiteral("Recording folder|") + start);
    // Cancelling must leave the field as it was, not empty it.
    QCOMPARE(form.folder->text(), start);

    answerNextFolderChooser(chosen, &seen);
    form.browse->click();
    QCOMPARE(form.folder->text(), chosen);
}

void StreamArchiveDialogTest::statusText_data()
{
    QTest::addColumn<bool>("recording");
    QTest::addColumn<bool>("encoderAvailable");
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("expected");

    // 3723000 ms is 3600 + 120 + 3 seconds. Only the file's name is shown, without its folder.
    QTest::newRow("recording") << true << true << "/air/Ondiravox_2024.mp3" << qint64(3723000)
                               << "<b>Recording</b> Ondiravox_2024.mp3 &mdash; 01:02:03";
    // 25 hours and 5 seconds: the full day drops out and 01:00:05 is left.
    QTest::newRow("the time wraps after a day") << true << true << "/air/a.mp3" << qint64(25 * 3600000LL + 5000)
                                                << "<b>Recording</b> a.mp3 &mdash; 01:00:05";
    // 30 days are 2592000000 ms, more than a 32-bit int can hold, so the product needs the LL and
    // the column is qint64. The whole days drop out, and 61 seconds remain.
    QTest::newRow("weeks of recording") << true << true << "/air/a.mp3" << qint64(30LL * 24 * 3600000 + 61000)
                                        << "<b>Recording</b> a.mp3 &mdash; 00:01:01";
    // An entity already in the name is escaped again, so the label shows it letter for letter. 999
    // ms is still zero seconds: the time is cut, not rounded.
    QTest::newRow("the name is escaped") << true << true << "/air/<b>&amp;.mp3" << qint64(999)
                                         << "<b>Recording</b> &lt;b&gt;&amp;amp;.mp3 &mdash; 00:00:00";
    // When nothing is being recorded, the file and the elapsed time passed in are ignored.
    QTest::newRow("idle") << false << true << "/air/a.mp3" << qint64(5000) << "Not recording.";
    QTest::newRow("without ffmpeg")
        << false << false << "" << qint64(0)
        << "<i>ffmpeg was not found - recording is unavailable. Install it from your system's packages (for example "
           "<code>sudo apt install ffmpeg</code>) or place an ffmpeg program beside Ondiravox.</i>";
}

void StreamArchiveDialogTest::statusText()
{
    QFETCH(bool, recording);
    QFETCH(bool, encoderAvailable);
    QFETCH(QString, file);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, expected);
    // The text depends on the four arguments alone, so neither a window nor a recorder is needed
    // here.
    QCOMPARE(StreamArchiveDialog::statusText(recording, encoderAvailable, file, elapsedMs), expected);
}

// The generated .moc is included last because it needs the full declaration of the Q_OBJECT class,
// which lives in this source file and not in a header.
OV_TEST_MAIN(StreamArchiveDialogTest)
#include "tst_streamarchivedialog.moc"
