#include "AudioFixtures.h"
#include "AudioPlayer.h"
#include "DialogDriver.h"
#include "FfmpegWrapper.h"
#include "HeardAudio.h"
#include "MicrophoneFeed.h"
#include "MusicLibrary.h"
#include "SoundServer.h"
#include "TestMain.h"
#include "TestSignals.h"
#include "ToolsTestSupport.h"
#include "VoiceTrackDialog.h"
#include "WaveformView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>

#include <cstdlib>

using DialogDriver::button;

namespace {

// Hang guards, ten times what the waits take on two cores busy with other
// work: a stopped recorder has ended its encoder, and the window shows the
// take or why there is none, within six seconds; a recorder whose encoder
// ends by itself has done so within eight.
constexpr int takeGuardMs = 60000;
constexpr int encoderEndGuardMs = 90000;

// The window as exec() shows it, with its controls by name.
struct Window
{
    Window() : dialog(std::make_unique<VoiceTrackDialog>()) { dialog->show(); }

    template <typename T> T* get(const QString& name) const { return dialog->findChild<T*>(name); }
    QPushButton* record() const { return get<QPushButton>("record"); }
    WaveformView* view() const { return get<WaveformView>("waveform"); }
    QString status() const { return get<QLabel>("status")->text(); }
    QString hint() const { return get<QLabel>("hint")->text(); }

    // Records `seconds` of a tone fed into the FIFO microphone, stops, and
    // waits for the take; without one, a warning says what the window shows.
    bool recordTone(double seconds, double frequency = 1000.0)
    {
        record()->click();
        if (!status().startsWith("Recording  "))
            return false;
        int spokenMs = 0;
        for (; spokenMs < seconds * 1000 && status().startsWith("Recording"); spokenMs += 250) {
            if (!MicrophoneFeed::write(TestSignals::sinePcm(0.25, 44100, 1, frequency, 0.6)))
                return false;
            QTest::qWait(20);
        }
        // The sound server has taken all of it, and the recorder has once
        // the take holds all of it.
        if (!MicrophoneFeed::drained())
            return false;
        if (!MicrophoneFeed::waitUntilRecorded(dialog->takePath(), spokenMs, takeGuardMs))
            qWarning("the take held %d ms of the %d ms spoken", MicrophoneFeed::loudMsIn(dialog->takePath()), spokenMs);
        record()->click();
        if (!QTest::qWaitFor([this] { return !status().startsWith("Recording"); }, takeGuardMs)
            || !dialog->hasTake()) {
            qWarning("no take: %s", qPrintable(status()));
            return false;
        }
        return true;
    }

    // Drags on the waveform between two fractions of its width.
    void select(double from, double to) const
    {
        const int width = view()->width();
        QTest::mousePress(view(), Qt::LeftButton, {}, QPoint(int(from * width), 30));
        QTest::mouseMove(view(), QPoint(int(to * width), 30));
        QTest::mouseRelease(view(), Qt::LeftButton, {}, QPoint(int(to * width), 30));
    }

    std::unique_ptr<VoiceTrackDialog> dialog;
};

double secondsOf(const QString& path)
{
    return AudioFixtures::probe(path).value("duration").toDouble();
}

// How long a take holds the 1 kHz tone recordTone() feeds at 0.6: its 10 ms
// windows that reach half of that, in ms; -1 when it cannot be decoded.
// Silence the sound server adds between the pieces fed does not count, and
// a piece of the tone lost on the way is missing.
int toneMsIn(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray pcm = AudioFixtures::decodedMp3(file.readAll(), QStringLiteral("take"));
    return pcm.isEmpty() ? -1 : HeardAudio::loudMs(pcm, 0.3);
}

}  // namespace

class VoiceTrackDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void theFolderSetting();
    void opensWithoutATakeInAPrivateFolder();
    void recordsTrimsPlaysAndSaves();
    void savingOverAnExistingNameAsksFirst();
    void aFailedSaveKeepsTheTake();
    void aFailedTrimKeepsTheTake();
    void aRecorderThatNeverRecordsLeavesNoTake();
    void aRecordingWithoutAudioIsNoTake();
    void aRecorderThatStopsByItselfKeepsWhatItRecorded();
    void closingWhileRecordingSavesNothing();

private:
    QString m_folder;
};

void VoiceTrackDialogTest::initTestCase()
{
    QVERIFY2(SoundServer::isAvailable(), "no sound server: run the tests through scripts/test.sh");
    QVERIFY(!SoundServer::fifoInput().isNull());
}

void VoiceTrackDialogTest::init()
{
    QSettings().clear();
    m_folder = TestEnvironment::makeFolder("voicetracks");
    VoiceTrackDialog::setVoiceTrackFolder(m_folder);
    QSettings().setValue("audio/micDevice", SoundServer::fifoInput().description());
}

void VoiceTrackDialogTest::theFolderSetting()
{
    VoiceTrackDialog::setVoiceTrackFolder("/srv/links");
    QCOMPARE(QSettings().value("voicetrack/folder").toString(), QStringLiteral("/srv/links"));
    QCOMPARE(VoiceTrackDialog::voiceTrackFolder(), QStringLiteral("/srv/links"));
    VoiceTrackDialog::setVoiceTrackFolder({});
    QVERIFY(QSettings().contains("voicetrack/folder"));
    QCOMPARE(VoiceTrackDialog::voiceTrackFolder(),
             QStandardPaths::writableLocation(QStandardPaths::MusicLocation) + "/Ondiravox/VoiceTracks");
}

void VoiceTrackDialogTest::opensWithoutATakeInAPrivateFolder()
{
    Window w;
    QCOMPARE(w.dialog->windowTitle(), QStringLiteral("Record voice track"));
    QCOMPARE(w.status(), QStringLiteral("Ready."));
    QVERIFY(QRegularExpression("^VT_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d$")
                .match(w.get<QLineEdit>("name")->text())
                .hasMatch());
    for (const QString name : {"play", "trim", "deleteSelection", "save"})
        QVERIFY2(!w.get<QPushButton>(name)->isEnabled(), qPrintable(name));
    QVERIFY(w.record()->isEnabled());
    QVERIFY(w.get<QLineEdit>("name")->isEnabled());

    // The take's folder is this window's own, closed to everybody else, and
    // the take is not there before a recording.
    const QFileInfo folder(QFileInfo(w.dialog->takePath()).absolutePath());
    QVERIFY(folder.isDir());
    QVERIFY(folder.absoluteFilePath() != QFileInfo(QDir::tempPath()).absoluteFilePath());
    QCOMPARE(folder.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                     | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
             QFileDevice::Permissions());
    QVERIFY(!QFileInfo::exists(w.dialog->takePath()));

    // Each opening has a folder of its own, gone with the window.
    const QString path = folder.absoluteFilePath();
    Window other;
    QVERIFY(QFileInfo(other.dialog->takePath()).absolutePath() != path);
    w.dialog.reset();
    QVERIFY(!QFileInfo::exists(path));
}

void VoiceTrackDialogTest::recordsTrimsPlaysAndSaves()
{
    QSettings().setValue("audio/outputDevice", "An on-air card that is not the default");
    Window w;
    w.record()->click();
    QVERIFY(w.status().startsWith("Recording  00:0"));
    QCOMPARE(w.get<QLabel>("status")->styleSheet(), QStringLiteral("font-weight:bold; color:#c0392b;"));
    QCOMPARE(w.record()->text(), QStringLiteral("Stop"));
    QVERIFY(!w.get<QLineEdit>("name")->isEnabled());
    QVERIFY(!w.get<QPushButton>("save")->isEnabled());
    w.record()->click();
    QVERIFY(QTest::qWaitFor([&] { return !w.status().startsWith("Recording"); }, takeGuardMs));

    // A proper take: three seconds of tone from the microphone.
    QVERIFY(w.recordTone(3.0));
    QCOMPARE(w.status(), QStringLiteral("Recorded. Press Play to listen, or Save to keep it."));
    QCOMPARE(w.record()->text(), QStringLiteral("Record"));
    // The take lasts as long as the recorder ran, which a busy machine
    // stretches; the tone inside it is what was said into the microphone, all
    // of it and nothing more (within the encoder's smear at its two ends).
    const qint64 recordedMs = w.view()->durationMs();
    const int toneMs = toneMsIn(w.dialog->takePath());
    qInfo("the take holds %d ms of tone in %lld ms", toneMs, recordedMs);
    QVERIFY2(std::abs(toneMs - 3000) <= 30, qPrintable(QString::number(toneMs)));
    QVERIFY2(recordedMs >= toneMs - 30 && recordedMs < 60000, qPrintable(QString::number(recordedMs)));
    QVERIFY(AudioFixtures::peakLevel(w.dialog->takePath()) > 0.4);
    QVERIFY(!w.get<QPushButton>("trim")->isEnabled());

    // Keep the middle half.
    w.select(0.25, 0.75);
    QVERIFY(w.get<QPushButton>("trim")->isEnabled());
    QVERIFY(w.get<QPushButton>("deleteSelection")->isEnabled());
    const qint64 kept = w.view()->selectionEnd() - w.view()->selectionStart();
    QSignalSpy log(w.dialog.get(), &VoiceTrackDialog::logMessage);
    button(w.dialog.get(), "Trim to selection")->click();
    QCOMPARE(w.hint(), QStringLiteral("Trimmed to the selection."));
    // A trim that works leaves the program's log alone.
    QVERIFY2(log.isEmpty(), qPrintable(log.value(0).value(0).toString()));
    QVERIFY2(std::abs(w.view()->durationMs() - kept) < 150,
             qPrintable(QString("%1 vs %2").arg(w.view()->durationMs()).arg(kept)));
    QCOMPARE(w.view()->selectionEnd(), qint64(0));
    QVERIFY(!w.get<QPushButton>("trim")->isEnabled());
    QVERIFY(!QFileInfo::exists(w.dialog->takePath() + ".trim.mp3"));

    // Cut the first fifth out, from the very start.
    const qint64 beforeCut = w.view()->durationMs();
    w.select(-0.1, 0.2);
    QCOMPARE(w.view()->selectionStart(), qint64(0));
    const qint64 cut = w.view()->selectionEnd();
    button(w.dialog.get(), "Delete selection")->click();
    QCOMPARE(w.hint(), QStringLiteral("Selection deleted."));
    QVERIFY(std::abs(w.view()->durationMs() - (beforeCut - cut)) < 150);

    // The preview plays on the system's default output, not the on-air one.
    auto* preview = w.dialog->findChild<AudioPlayer*>("previewPlayer");
    QVERIFY(preview->device().isNull());
    w.get<QPushButton>("play")->click();
    QTRY_COMPARE_WITH_TIMEOUT(preview->playbackState(), QMediaPlayer::PlayingState, 10000);
    QCOMPARE(w.get<QPushButton>("play")->text(), QStringLiteral("Stop"));
    w.get<QPushButton>("play")->click();
    QCOMPARE(preview->playbackState(), QMediaPlayer::StoppedState);

    w.get<QLineEdit>("name")->setText("  Morning link  ");
    button(w.dialog.get(), "Save")->click();
    QCOMPARE(w.dialog->result(), int(QDialog::Accepted));
    const QString saved = m_folder + "/Morning link.mp3";
    QCOMPARE(w.dialog->savedPath(), saved);
    QCOMPARE(ToolsTestSupport::readAll(saved), ToolsTestSupport::readAll(w.dialog->takePath()));
    QVERIFY(std::abs(secondsOf(saved) * 1000 - w.view()->durationMs()) < 150);
    QCOMPARE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Morning link.mp3"});
}

void VoiceTrackDialogTest::savingOverAnExistingNameAsksFirst()
{
    const QString existing = m_folder + "/Link.mp3";
    QVERIFY(!AudioFixtures::tone(existing, 300, 1).isEmpty());
    const QByteArray before = ToolsTestSupport::readAll(existing);

    Window w;
    QVERIFY(w.recordTone(1.5));
    w.get<QLineEdit>("name")->setText("Link");
    DialogDriver::MessageBoxAnswers refused({QMessageBox::No});
    button(w.dialog.get(), "Save")->click();
    QCOMPARE(refused.shown().size(), 1);
    QCOMPARE(refused.shown().first().title, QStringLiteral("Voice track"));
    QVERIFY(refused.lastText().contains("Link.mp3"));
    QVERIFY(w.dialog->isVisible());
    QVERIFY(w.dialog->savedPath().isEmpty());
    QCOMPARE(ToolsTestSupport::readAll(existing), before);

    DialogDriver::MessageBoxAnswers accepted({QMessageBox::Yes});
    button(w.dialog.get(), "Save")->click();
    QCOMPARE(accepted.shown().size(), 1);
    QCOMPARE(w.dialog->savedPath(), existing);
    QCOMPARE(ToolsTestSupport::readAll(existing), ToolsTestSupport::readAll(w.dialog->takePath()));
    QCOMPARE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Link.mp3"});
}

void VoiceTrackDialogTest::aFailedSaveKeepsTheTake()
{
    // The folder cannot be made: a file stands where its parent should be.
    const QString blocker = m_folder + "/not-a-folder";
    QVERIFY(!TestSignals::writeFile(blocker, "x").isEmpty());
    VoiceTrackDialog::setVoiceTrackFolder(blocker + "/links");

    Window w;
    QVERIFY(w.recordTone(1.5));
    const QByteArray take = ToolsTestSupport::readAll(w.dialog->takePath());
    DialogDriver::MessageBoxAnswers warning({QMessageBox::Ok});
    button(w.dialog.get(), "Save")->click();
    QCOMPARE(warning.lastText(),
             "Could not save to " + blocker + "/links/" + w.get<QLineEdit>("name")->text() + ".mp3");
    QVERIFY(w.dialog->isVisible());
    QVERIFY(w.dialog->savedPath().isEmpty());
    QCOMPARE(ToolsTestSupport::readAll(w.dialog->takePath()), take);

    // A folder of that name in the way: asked, refused by the system, kept.
    VoiceTrackDialog::setVoiceTrackFolder(m_folder);
    QVERIFY(QDir().mkpath(m_folder + "/Taken.mp3"));
    w.get<QLineEdit>("name")->setText("Taken");
    DialogDriver::MessageBoxAnswers replaceThenFail({QMessageBox::Yes, QMessageBox::Ok});
    button(w.dialog.get(), "Save")->click();
    QCOMPARE(replaceThenFail.shown().size(), 2);
    QCOMPARE(replaceThenFail.lastText(), "Could not save to " + m_folder + "/Taken.mp3");
    QVERIFY(QFileInfo(m_folder + "/Taken.mp3").isDir());
    QCOMPARE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden), QStringList{"not-a-folder"});

    // A link under that name that leads to the library database: asked,
    // refused, and the database is as it was.
    QVERIFY(MusicLibrary::initialize());
    const QString database = MusicLibrary::databaseFolder() + "/library.db";
    const QByteArray databaseBefore = ToolsTestSupport::readAll(database);
    QVERIFY(QFile::link(database, m_folder + "/Library.mp3"));
    w.get<QLineEdit>("name")->setText("Library");
    DialogDriver::MessageBoxAnswers replaceTheLibrary({QMessageBox::Yes, QMessageBox::Ok});
    button(w.dialog.get(), "Save")->click();
    QCOMPARE(replaceTheLibrary.lastText(), "Could not save to " + m_folder + "/Library.mp3");
    QCOMPARE(ToolsTestSupport::readAll(database), databaseBefore);
    QVERIFY(QFileInfo(m_folder + "/Library.mp3").isSymLink());

    // Saved once the way is clear.
    w.get<QLineEdit>("name")->setText("Free");
    button(w.dialog.get(), "Save")->click();
    QCOMPARE(ToolsTestSupport::readAll(m_folder + "/Free.mp3"), take);
}

void VoiceTrackDialogTest::aFailedTrimKeepsTheTake()
{
    Window w;
    QVERIFY(w.recordTone(1.5));
    const QByteArray take = ToolsTestSupport::readAll(w.dialog->takePath());
    const qint64 duration = w.view()->durationMs();

    // The cut cannot be written: no encoder can be started now.
    const QString folder = TestEnvironment::makeFolder("trim-encoder");
    FfmpegWrapper::Use broken(FfmpegWrapper::unstartable(folder));
    QSignalSpy log(w.dialog.get(), &VoiceTrackDialog::logMessage);
    w.select(0.2, 0.6);
    button(w.dialog.get(), "Trim to selection")->click();
    QCOMPARE(w.hint(), QStringLiteral("Could not trim the recording."));
    // Why, for the program's log.
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.first().first().toString(), QStringLiteral("Teaser: MP3 encoder failed to start"));
    QCOMPARE(ToolsTestSupport::readAll(w.dialog->takePath()), take);
    QCOMPARE(w.view()->durationMs(), duration);
    QVERIFY(w.dialog->hasTake());
    QCOMPARE(QDir(QFileInfo(w.dialog->takePath()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QFileInfo(w.dialog->takePath()).fileName()});
}

void VoiceTrackDialogTest::aRecorderThatNeverRecordsLeavesNoTake()
{
    const QString folder = TestEnvironment::makeFolder("no-encoder");
    FfmpegWrapper::Use broken(FfmpegWrapper::unstartable(folder));
    Window w;
    w.record()->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.status(), QStringLiteral("Could not record: failed to initialise the MP3 encoder"),
                              10000);
    QVERIFY(!w.dialog->hasTake());
    QVERIFY(!QFileInfo::exists(w.dialog->takePath()));
    QCOMPARE(w.record()->text(), QStringLiteral("Record"));
    QVERIFY(!w.get<QPushButton>("save")->isEnabled());
    QVERIFY(!w.get<QPushButton>("play")->isEnabled());
    QTest::qWait(600);  // the refresh keeps the reason
    QCOMPARE(w.status(), QStringLiteral("Could not record: failed to initialise the MP3 encoder"));
}

void VoiceTrackDialogTest::aRecordingWithoutAudioIsNoTake()
{
    // An encoder that takes everything and gives nothing back: the recorder
    // records, but its file holds no audio.
    const QString folder = TestEnvironment::makeFolder("silent-encoder");
    const FfmpegWrapper mute(folder, "cat > /dev/null");
    FfmpegWrapper::Use use(mute.path());
    Window w;
    w.record()->click();
    QVERIFY(w.status().startsWith("Recording"));
    QVERIFY(MicrophoneFeed::write(TestSignals::sinePcm(0.25, 44100, 1, 800.0, 0.6)));
    QTest::qWait(200);
    w.record()->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.status(), QStringLiteral("Nothing was recorded."), 20000);
    QVERIFY(!w.dialog->hasTake());
    QVERIFY(!QFileInfo::exists(w.dialog->takePath()));
    QVERIFY(!w.get<QPushButton>("save")->isEnabled());
    QVERIFY(!w.get<QPushButton>("play")->isEnabled());
}

void VoiceTrackDialogTest::aRecorderThatStopsByItselfKeepsWhatItRecorded()
{
    const QString folder = TestEnvironment::makeFolder("dying-encoder");
    // About 3.4 s of audio, then the encoder ends: long enough for MP3 to
    // have reached the take before, also on a busy machine.
    const FfmpegWrapper dying(folder, FfmpegWrapper::endingAfterInput(600000));
    FfmpegWrapper::Use use(dying.path());
    Window w;
    w.record()->click();
    QVERIFY(w.status().startsWith("Recording"));
    // Fed while it records; the feed that meets the encoder's end may find
    // nobody reading any more, so its outcome does not count.
    for (int i = 0; i < 40 && w.status().startsWith("Recording"); ++i) {
        MicrophoneFeed::write(TestSignals::sinePcm(0.25, 44100, 1, 800.0, 0.6), 1000);
        QTest::qWait(20);
    }
    QTRY_VERIFY_WITH_TIMEOUT(w.dialog->hasTake(), encoderEndGuardMs);
    QCOMPARE(w.hint(), QStringLiteral("Recording stopped: the MP3 encoder stopped unexpectedly"));
    QCOMPARE(w.status(), QStringLiteral("Recorded. Press Play to listen, or Save to keep it."));
    QVERIFY(w.view()->durationMs() > 0);
}

void VoiceTrackDialogTest::closingWhileRecordingSavesNothing()
{
    Window w;
    w.record()->click();
    QVERIFY(w.status().startsWith("Recording"));
    QVERIFY(MicrophoneFeed::write(TestSignals::sinePcm(0.25, 44100, 1, 800.0, 0.6)));
    const QString take = w.dialog->takePath();
    button(w.dialog.get(), "Cancel")->click();
    QCOMPARE(w.dialog->result(), int(QDialog::Rejected));
    QVERIFY(w.dialog->savedPath().isEmpty());
    w.dialog.reset();  // stops the recorder, takes the folder away
    QVERIFY(!QFileInfo::exists(take));
    QVERIFY(QDir(m_folder).isEmpty());
}

OV_TEST_MAIN(VoiceTrackDialogTest)
#include "tst_voicetrackdialog.moc"
