// A staged file (StagedFile), which every file the tools write goes through
// (renders, teasers, voice-track trims, the plain writer): it has no name in
// the folder until it is put in place, so it cannot outlive the program
// however the program ends, a kill included; where it must have a name
// (a file system that makes no file without one) it loses it whenever the
// write fails or is called off. Either way the target holds the earlier
// file or the whole new one, never half of one.
#include "AudioFixtures.h"
#include "StagedFile.h"
#include "TestMain.h"
#include "ToolsTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

#include <thread>

using namespace ToolsTestSupport;

namespace {

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

qint64 inodeOf(const QString& path)
{
    struct stat status{};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_ino) : -1;
}

// Stages every file under a name for as long as it lives, as on a file
// system that cannot make one without.
class StagedUnderAName
{
public:
    explicit StagedUnderAName(bool named) : m_named(named) { StagedFile::setStagedUnderAName(named); }
    ~StagedUnderAName()
    {
        if (m_named)
            StagedFile::setStagedUnderAName(false);
    }
    StagedUnderAName(const StagedUnderAName&) = delete;
    StagedUnderAName& operator=(const StagedUnderAName&) = delete;

private:
    bool m_named;
};

const QByteArray earlierBytes = "the earlier file, whole";

}  // namespace

class StagedFileTest : public QObject
{
    Q_OBJECT

private slots:
    void aStagedFileIsSeenOnlyOnceCommitted_data();
    void aStagedFileIsSeenOnlyOnceCommitted();
    void aWriteCalledOffPutsNothingInPlace_data();
    void aWriteCalledOffPutsNothingInPlace();
    void aWriteKilledMidwayLeavesNothingStaged_data();
    void aWriteKilledMidwayLeavesNothingStaged();
};

void StagedFileTest::aStagedFileIsSeenOnlyOnceCommitted_data()
{
    QTest::addColumn<bool>("named");    // staged under a name
    QTest::addColumn<bool>("earlier");  // a file stands at the path

    QTest::newRow("a new file") << false << false;
    QTest::newRow("over an earlier file") << false << true;
    QTest::newRow("a new file, staged under a name") << true << false;
    QTest::newRow("over an earlier file, staged under a name") << true << true;
}

// While it is written the folder shows the earlier file alone (and, where
// it must have one, the staged file's temporary name); once committed, the
// new file alone, with all of its bytes, in place of the earlier one.
void StagedFileTest::aStagedFileIsSeenOnlyOnceCommitted()
{
    QFETCH(bool, named);
    QFETCH(bool, earlier);
    const StagedUnderAName staging(named);
    const QString folder = TestEnvironment::makeRowFolder(QStringLiteral("seen-"));
    const QString path = folder + QStringLiteral("/show.wav");
    QFile old(path);
    if (earlier) {
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write(earlierBytes) == earlierBytes.size());
        old.close();
    }
    const QStringList before = entriesOf(folder);
    const qint64 earlierInode = inodeOf(path);

    const QByteArray content = QByteArray(300000, 'a') + "end";
    {
        StagedFile staged(path);
        QVERIFY(staged.open());
        QString error;
        QVERIFY2(staged.write(content, &error), qPrintable(error));
        QCOMPARE(stagedFiles(folder).size(), 1);
        QCOMPARE(entriesOf(folder).size(), before.size() + (named ? 1 : 0));
        if (earlier)
            QCOMPARE(readAll(path), earlierBytes);
        QVERIFY2(staged.commit(&error), qPrintable(error));
    }
    QCOMPARE(stagedFiles(folder), QStringList());
    QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("show.wav")});
    QCOMPARE(readAll(path), content);
    if (earlier)
        QVERIFY(inodeOf(path) != earlierInode);
}

void StagedFileTest::aWriteCalledOffPutsNothingInPlace_data()
{
    QTest::addColumn<bool>("named");
    QTest::addColumn<QString>("when");  // the write is called off: before open, before commit, or never (dropped)
    QTest::addColumn<bool>("earlier");

    for (const bool named : {false, true}) {
        for (const char* when : {"before it is opened", "while it is written", "by dropping it"}) {
            for (const bool earlier : {false, true}) {
                QTest::addRow("%s%s%s", when, earlier ? ", over an earlier file" : "",
                              named ? ", staged under a name" : "")
                    << named << QString::fromLatin1(when) << earlier;
            }
        }
    }
}

// A write called off from another thread (a render's worker left to end
// alone), or dropped before its commit, leaves the folder as it was.
void StagedFileTest::aWriteCalledOffPutsNothingInPlace()
{
    QFETCH(bool, named);
    QFETCH(QString, when);
    QFETCH(bool, earlier);
    const StagedUnderAName staging(named);
    const QString folder = TestEnvironment::makeRowFolder(QStringLiteral("called-off-"));
    const QString path = folder + QStringLiteral("/show.mp3");
    if (earlier) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write(earlierBytes) == earlierBytes.size());
    }
    const QStringList before = entriesOf(folder);

    {
        StagedFile staged(path);
        const auto discardElsewhere = [&staged] { std::thread([&staged] { staged.discard(); }).join(); };
        // Called off on a thread of its own, as a render's waiting thread
        // calls its worker's write off.
        if (when == QLatin1String("before it is opened")) {
            discardElsewhere();
            QVERIFY(!staged.open());
        } else {
            QVERIFY(staged.open());
            QVERIFY(staged.write(QByteArray(100000, 'b'), nullptr));
            if (when == QLatin1String("while it is written")) {
                discardElsewhere();
                QCOMPARE(entriesOf(folder), before);
                // Its writer goes on, and its commit puts nothing in place.
                QVERIFY(staged.write(QByteArray(100000, 'c'), nullptr));
                QString error;
                QVERIFY(!staged.commit(&error));
                QCOMPARE(error, QStringLiteral("cannot write ") + path);
            }
        }
    }
    QCOMPARE(entriesOf(folder), before);
    QCOMPARE(stagedFiles(folder), QStringList());
    if (earlier)
        QCOMPARE(readAll(path), earlierBytes);
}

void StagedFileTest::aWriteKilledMidwayLeavesNothingStaged_data()
{
    QTest::addColumn<QString>("write");   // render, cuts or writer (killed_write)
    QTest::addColumn<QString>("name");    // of the file written
    QTest::addColumn<bool>("earlier");    // a file stands there already

    QTest::newRow("render to WAV") << "render" << "show.wav" << false;
    QTest::newRow("render to MP3") << "render" << "show.mp3" << false;
    QTest::newRow("cuts to MP3") << "cuts" << "teaser.mp3" << false;
    QTest::newRow("writer, WAV") << "writer" << "take.wav" << false;
    QTest::newRow("writer, MP3") << "writer" << "take.mp3" << false;
    QTest::newRow("render to WAV over an earlier file") << "render" << "show.wav" << true;
    QTest::newRow("writer, WAV over an earlier file") << "writer" << "take.wav" << true;
}

// The program writing the file is killed outright in the middle of the
// write, its file written and not yet in place (killed_write holds it
// there): the folder holds what it held before, the earlier file whole, and
// nothing else.
void StagedFileTest::aWriteKilledMidwayLeavesNothingStaged()
{
    QFETCH(QString, write);
    QFETCH(QString, name);
    QFETCH(bool, earlier);
    const QString sources = TestEnvironment::makeRowFolder(QStringLiteral("killed-source-"));
    // Ten seconds of audio, written in many pieces; the program is killed
    // once all of them are written, before the file is put in place.
    const QString source = constantWav(sources + "/source.wav", 0.25, 10 * 44100, 44100, 2);
    QVERIFY(!source.isEmpty());
    const QString folder = TestEnvironment::makeRowFolder(QStringLiteral("killed-"));
    const QString out = folder + QLatin1Char('/') + name;
    // A render replaces only a file of its kind.
    if (earlier)
        QVERIFY(!constantWav(out, 0.1, 4410, 44100, 2).isEmpty());
    const QByteArray earlierFile = readAll(out);
    const QStringList before = entriesOf(folder);

    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(OV_KILLED_WRITE), {write, out, source});
    // A hang guard: ten seconds of audio are written within a few seconds
    // on two busy cores.
    QVERIFY2(program.waitForFinished(120000), "the program did not end");
    const QString said = QString::fromUtf8(program.readAll());
    QVERIFY2(program.exitStatus() == QProcess::CrashExit, qPrintable(said));
    const QString killedWhile = QStringLiteral("killed while ") + QFileInfo(folder).canonicalFilePath();
    QVERIFY2(said.startsWith(killedWhile), qPrintable(said));

    // Joined, so a failure names what was left.
    QCOMPARE(entriesOf(folder).join(QStringLiteral(", ")), before.join(QStringLiteral(", ")));
    QCOMPARE(readAll(out), earlierFile);
}

OV_TEST_MAIN(StagedFileTest)
#include "tst_stagedfile.moc"
