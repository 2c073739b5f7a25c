#include "TestMain.h"
#include "VoiceoverParams.h"
#include "Voiceovers.h"

#include <QDir>
#include <QFile>
#include <QSettings>

namespace {

VoiceoverParams present(int probability = 100, const QDate& notAfter = {})
{
    VoiceoverParams voiceover;
    voiceover.ins = 5000;
    voiceover.source = QStringLiteral("/vo/id.mp3");
    voiceover.probability = probability;
    voiceover.notAfter = notAfter;
    return voiceover;
}

void touch(const QString& path)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
}

}  // namespace

class VoiceoverParamsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shouldPlay_data();
    void shouldPlay();
    void switchedOffNothingPlays();
    void pickFromFolder_data();
    void pickFromFolder();
    void pickFileSourceKinds();
    void folderIsListedAnewEachTime();
    void startOffset_data();
    void startOffset();
};

void VoiceoverParamsTest::init()
{
    QSettings().remove(QStringLiteral("voiceovers"));
}

void VoiceoverParamsTest::cleanup()
{
    QSettings().remove(QStringLiteral("voiceovers"));
}

void VoiceoverParamsTest::shouldPlay_data()
{
    QTest::addColumn<VoiceoverParams>("voiceover");
    QTest::addColumn<int>("chance");
    QTest::addColumn<bool>("plays");

    const QDate today(2024, 6, 15);
    VoiceoverParams noMark = present();
    noMark.ins = 0;
    VoiceoverParams negativeMark = present();
    negativeMark.ins = -10;
    VoiceoverParams noSource = present();
    noSource.source.clear();

    QTest::newRow("100% at chance 99") << present(100) << 99 << true;
    QTest::newRow("above 100%") << present(150) << 99 << true;
    QTest::newRow("0% at chance 0") << present(0) << 0 << false;
    QTest::newRow("negative probability") << present(-5) << 0 << false;
    QTest::newRow("50% at chance 49") << present(50) << 49 << true;
    QTest::newRow("50% at chance 50") << present(50) << 50 << false;
    QTest::newRow("30% at chance 0") << present(30) << 0 << true;
    QTest::newRow("30% at chance 29") << present(30) << 29 << true;
    QTest::newRow("30% at chance 30") << present(30) << 30 << false;
    QTest::newRow("last day is today") << present(100, today) << 0 << true;
    QTest::newRow("last day was yesterday") << present(100, today.addDays(-1)) << 0 << false;
    QTest::newRow("last day is ahead") << present(100, today.addDays(30)) << 0 << true;
    QTest::newRow("no mark") << noMark << 0 << false;
    QTest::newRow("negative mark") << negativeMark << 0 << false;
    QTest::newRow("no source") << noSource << 0 << false;
}

void VoiceoverParamsTest::shouldPlay()
{
    QFETCH(VoiceoverParams, voiceover);
    QFETCH(int, chance);
    QFETCH(bool, plays);
    QCOMPARE(VoiceoverParams::shouldPlay(voiceover, QDate(2024, 6, 15), chance), plays);
}

void VoiceoverParamsTest::switchedOffNothingPlays()
{
    QVERIFY(Voiceovers::isEnabled());
    Voiceovers::setEnabled(false);
    QCOMPARE(QSettings().value(QStringLiteral("voiceovers/enabled")).toBool(), false);
    QVERIFY(!Voiceovers::isEnabled());
    QVERIFY(!VoiceoverParams::shouldPlay(present(100), QDate(2024, 6, 15), 0));
    Voiceovers::setEnabled(true);
    QVERIFY(VoiceoverParams::shouldPlay(present(100), QDate(2024, 6, 15), 0));
}

void VoiceoverParamsTest::pickFromFolder_data()
{
    QTest::addColumn<int>("random");
    QTest::addColumn<QString>("file");

    QTest::newRow("0 picks the first by name") << 0 << "A.wav";
    QTest::newRow("1") << 1 << "b.mp3";
    QTest::newRow("3") << 3 << "b.mp3";
    QTest::newRow("-3 uses the magnitude") << -3 << "b.mp3";
    QTest::newRow("-2") << -2 << "A.wav";
    QTest::newRow("lowest int") << INT_MIN << "A.wav";
    QTest::newRow("highest int") << INT_MAX << "b.mp3";
}

void VoiceoverParamsTest::pickFromFolder()
{
    QFETCH(int, random);
    QFETCH(QString, file);

    static const QString folder = [] {
        const QString path = TestEnvironment::makeFolder(QStringLiteral("voiceovers"));
        touch(path + "/b.mp3");
        touch(path + "/A.wav");
        touch(path + "/notes.txt");
        touch(path + "/.hidden.mp3");
        QDir(path).mkpath(QStringLiteral("sub.mp3"));
        touch(path + "/sub.mp3/inner.mp3");
        return path;
    }();

    VoiceoverParams voiceover = present();
    voiceover.source = folder;
    QCOMPARE(VoiceoverParams::pickFile(voiceover, random), QDir(folder).absoluteFilePath(file));
}

void VoiceoverParamsTest::pickFileSourceKinds()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("sources"));
    const QString file = folder + "/spot.txt";
    touch(file);
    QDir(folder).mkpath(QStringLiteral("silent"));
    touch(folder + "/silent/readme.txt");

    VoiceoverParams voiceover = present();
    voiceover.source = file;  // an existing file is taken as it is, whatever its type
    QCOMPARE(VoiceoverParams::pickFile(voiceover, 12345), file);
    voiceover.source = folder + "/silent";  // no audio file in it
    QCOMPARE(VoiceoverParams::pickFile(voiceover, 0), QString());
    voiceover.source = folder + "/gone.mp3";
    QCOMPARE(VoiceoverParams::pickFile(voiceover, 0), QString());
    voiceover.source.clear();
    QCOMPARE(VoiceoverParams::pickFile(voiceover, 0), QString());
}

void VoiceoverParamsTest::folderIsListedAnewEachTime()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("growing"));
    VoiceoverParams voiceover = present();
    voiceover.source = folder;
    QCOMPARE(VoiceoverParams::pickFile(voiceover, 1), QString());
    touch(folder + "/one.MP3");
    QCOMPARE(VoiceoverParams::pickFile(voiceover, 1), folder + "/one.MP3");
    touch(folder + "/two.flac");
    QCOMPARE(VoiceoverParams::pickFile(voiceover, 1), folder + "/two.flac");
}

void VoiceoverParamsTest::startOffset_data()
{
    QTest::addColumn<qint64>("ins");
    QTest::addColumn<int>("position");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<qint64>("offset");

    QTest::newRow("end anchored, longer than the mark") << qint64(5000) << 1 << qint64(7000) << qint64(0);
    QTest::newRow("end anchored") << qint64(5000) << 1 << qint64(2000) << qint64(3000);
    QTest::newRow("end anchored, length unknown") << qint64(5000) << 1 << qint64(0) << qint64(5000);
    QTest::newRow("start anchored") << qint64(5000) << 0 << qint64(7000) << qint64(5000);
    QTest::newRow("start anchored, unknown length") << qint64(5000) << 0 << qint64(0) << qint64(5000);
    QTest::newRow("other position starts at the mark") << qint64(5000) << 2 << qint64(2000) << qint64(5000);
    QTest::newRow("negative mark") << qint64(-100) << 0 << qint64(0) << qint64(0);
}

void VoiceoverParamsTest::startOffset()
{
    QFETCH(qint64, ins);
    QFETCH(int, position);
    QFETCH(qint64, length);
    QFETCH(qint64, offset);

    VoiceoverParams voiceover = present();
    voiceover.ins = ins;
    voiceover.position = position;
    QCOMPARE(VoiceoverParams::startOffset(voiceover, length), offset);
}

OV_TEST_MAIN(VoiceoverParamsTest)
#include "tst_voiceoverparams.moc"
