#include "AudioFixtures.h"
#include "ProgressWatch.h"
#include "TestMain.h"
#include "ToolsTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QtEndian>
#include <QRegularExpression>

using namespace ToolsTestSupport;

// Long renders and measurements run in a process of their own under a cap
// on memory that holding the whole audio would break: twenty minutes of
// 44.1 kHz stereo are 420 MB as floats, more than the cap, while the work
// itself needs a few seconds of audio at a time.
class AudioRenderMemoryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void longWorkStaysUnderACap_data();
    void longWorkStaysUnderACap();

private:
    QString m_folder;
    QString m_fiveMinutes;    // 44.1 kHz stereo WAV
    QString m_twentyMinutes;  // 48 kHz stereo FLAC
};

namespace {

// Far below what the whole audio needs, well above what a process of the
// program needs to start.
constexpr int capMegabytes = 300;

}  // namespace

void AudioRenderMemoryTest::initTestCase()
{
    m_folder = TestEnvironment::makeFolder(QStringLiteral("long"));
    m_fiveMinutes = AudioFixtures::tone(m_folder + QStringLiteral("/five.wav"), 440, 300.0, 0.5, 44100, 2);
    m_twentyMinutes = AudioFixtures::tone(m_folder + QStringLiteral("/twenty.flac"), 330, 1200.0, 0.3, 48000, 2);
    QVERIFY(!m_fiveMinutes.isEmpty() && !m_twentyMinutes.isEmpty());
}

void AudioRenderMemoryTest::longWorkStaysUnderACap_data()
{
    QTest::addColumn<QStringList>("arguments");  // after the cap; <out> is the output file
    QTest::addColumn<QString>("lastLine");       // how the last log line begins
    QTest::addColumn<double>("seconds");         // of the output; 0: none

    const QStringList four{"<five>", "<five>", "<five>", "<five>"};
    QTest::newRow("a 20-minute playlist to WAV") << (QStringList{"playlist", "<out>.wav", "0"} + four)
                                                 << "Render: wrote out.wav (4 tracks)" << 1200.0;
    QTest::newRow("crossfaded") << (QStringList{"playlist", "<out>.wav", "2000"} + four)
                                << "Render: wrote out.wav (4 tracks)" << 1194.0;
    QTest::newRow("normalising a 20-minute file") << QStringList{"normalize", "<twenty>"}
                                                  << "Normalize: twenty.flac  " << 0.0;
}

void AudioRenderMemoryTest::longWorkStaysUnderACap()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, lastLine);
    QFETCH(double, seconds);

    const QString out = TestEnvironment::makeFolder(QStringLiteral("out-") + QTest::currentDataTag()) + QStringLiteral("/out");
    for (QString& argument : arguments)
        argument.replace("<out>", out).replace("<five>", m_fiveMinutes).replace("<twenty>", m_twentyMinutes);

    QProcess runner;
    runner.setProcessChannelMode(QProcess::MergedChannels);
    runner.start(QStringLiteral(OV_RENDER_RUNNER), QStringList{QString::number(capMegabytes)} + arguments);
    // Waited for while it works, however slowly a busy machine runs it.
    QString failure;
    QVERIFY2(ProgressWatch::waitForFinished(runner, out + QStringLiteral(".wav"), &failure), qPrintable(failure));
    const QString output = QString::fromLocal8Bit(runner.readAll());
    QVERIFY2(runner.exitStatus() == QProcess::NormalExit && runner.exitCode() == 0, qPrintable(output));
    const QStringList lines = output.split('\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() >= 2, qPrintable(output));
    QVERIFY2(lines.at(lines.size() - 2).startsWith(lastLine), qPrintable(output));
    const QRegularExpressionMatch peak = QRegularExpression(QStringLiteral("^peak_rss_mb (\\d+)$")).match(lines.last());
    QVERIFY2(peak.hasMatch() && peak.captured(1).toInt() < capMegabytes, qPrintable(output));

    if (seconds > 0) {
        QFile wav(out + QStringLiteral(".wav"));
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray header = wav.read(44);
        QVERIFY(header.startsWith("RIFF"));
        const quint32 dataBytes = qFromLittleEndian<quint32>(header.constData() + 40);
        QCOMPARE(qint64(dataBytes), wav.size() - 44);
        QCOMPARE(double(dataBytes) / (44100 * 2 * 2), seconds);
    }
}

OV_TEST_MAIN(AudioRenderMemoryTest)
#include "tst_audiorendermemory.moc"
