#include "AudioBufferFunctions.h"
#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "MusicLibrary.h"
#include "PlaylistModel.h"
#include "SoundServer.h"
#include "TestMain.h"

#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {

// Peak of each 10 ms window of a monitor recording (16-bit stereo 44.1 kHz).
QList<double> windowPeaks(const QByteArray& pcm)
{
    QList<double> peaks;
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype count = pcm.size() / 2;
    constexpr qsizetype window = 441 * 2;
    for (qsizetype at = 0; at + window <= count; at += window) {
        double peak = 0.0;
        for (qsizetype i = at; i < at + window; ++i)
            peak = std::max(peak, std::abs(double(samples[i])) / 32768.0);
        peaks << peak;
    }
    return peaks;
}

Track fileTrack(const QString& path, const QString& title)
{
    Track track;
    track.title = title;
    track.filePath = path;
    return track;
}

}  // namespace

// The engine on the real decks, playing through the null output.
class EnginePlaybackTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void twoFilesMixBackToBack();
    void badRowInTheMiddleIsSkipped();

private:
    QString m_folder;
    QString m_first;
    QString m_second;
};

void EnginePlaybackTest::initTestCase()
{
    QVERIFY2(SoundServer::isAvailable(), "the test sound server is not running");
    QVERIFY(!SoundServer::nullOutput().isNull());
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("playback"));
    m_first = AudioFixtures::tone(m_folder + QStringLiteral("/first.mp3"), 440, 3.0, 0.5);
    m_second = AudioFixtures::tone(m_folder + QStringLiteral("/second.ogg"), 660, 2.0, 0.3);
    QVERIFY(!m_first.isEmpty() && !m_second.isEmpty());
}

void EnginePlaybackTest::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("audio/defaultVolume"), 100);
}

void EnginePlaybackTest::twoFilesMixBackToBack()
{
    QSettings settings;
    settings.setValue(QStringLiteral("playback/crossfadeEnabled"), true);
    settings.setValue(QStringLiteral("playback/fadeInMs"), 200);
    settings.setValue(QStringLiteral("playback/fadeOutMs"), 800);
    settings.setValue(QStringLiteral("playback/mixPointMs"), 800);
    settings.setValue(QStringLiteral("playback/minCrossfadeMs"), 1000);

    PlaylistModel model;
    model.appendTrack(fileTrack(m_first, QStringLiteral("first")));
    model.appendTrack(fileTrack(m_second, QStringLiteral("second")));
    AudioEngine engine;
    engine.setModel(&model);

    QStringList log;
    connect(&engine, &AudioEngine::logMessage, this, [&](const QString& line) { log << line; });
    double meterPeak = 0.0;
    connect(&engine, &AudioEngine::levels, this,
            [&](double left, double right) { meterPeak = std::max({meterPeak, left, right}); });
    // The internal mix carries the current track at its own level.
    QMap<int, double> mixPeakByRow;
    connect(&engine, &AudioEngine::audioBufferReady, this, [&](const QAudioBuffer& buffer) {
        const PeakLevels peaks = audioPeakLevels(buffer);
        double& peak = mixPeakByRow[engine.currentRow()];
        peak = std::max({peak, peaks.left, peaks.right});
    });

    SoundServer::MonitorRecorder recorder;
    QVERIFY(recorder.start());
    QTest::qWait(300);
    engine.playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Stop")), 20000);
    QTest::qWait(300);
    const QList<double> heard = windowPeaks(recorder.stop());

    // The second row was mixed into before the first ended: no end of track
    // for the first, one for the second, then the end of the list.
    QCOMPARE(log.filter(QStringLiteral("End of track")), QStringList{QStringLiteral("End of track: second")});
    QCOMPARE(model.currentRow(), 1);
    QVERIFY(meterPeak > 0.2);
    QVERIFY2(std::abs(mixPeakByRow.value(0) - AudioFixtures::peakLevel(m_first)) < 0.03,
             qPrintable(QString::number(mixPeakByRow.value(0))));
    QVERIFY2(std::abs(mixPeakByRow.value(1) - AudioFixtures::peakLevel(m_second)) < 0.03,
             qPrintable(QString::number(mixPeakByRow.value(1))));

    // On air: one unbroken stretch of sound, shorter than the two files
    // end to end because they overlap.
    const auto first = std::find_if(heard.begin(), heard.end(), [](double p) { return p > 0.1; });
    const auto last = std::find_if(heard.rbegin(), heard.rend(), [](double p) { return p > 0.1; }).base();
    QVERIFY(first < last);
    const int silent = int(std::count_if(first, last, [](double p) { return p < 0.02; }));
    QCOMPARE(silent, 0);
    const qint64 lengthMs = (last - first) * 10;
    QVERIFY2(lengthMs > 3500 && lengthMs < 4800, qPrintable(QString::number(lengthMs)));
}

void EnginePlaybackTest::badRowInTheMiddleIsSkipped()
{
    PlaylistModel model;
    model.appendTrack(fileTrack(m_second, QStringLiteral("second")));
    model.appendTrack(fileTrack(AudioFixtures::corrupt(m_folder + QStringLiteral("/broken.mp3")),
                                QStringLiteral("broken")));
    model.appendTrack(fileTrack(m_folder + QStringLiteral("/gone.wav"), QStringLiteral("gone")));
    model.appendTrack(fileTrack(m_second, QStringLiteral("again")));
    AudioEngine engine;
    engine.setModel(&model);
    QStringList log;
    connect(&engine, &AudioEngine::logMessage, this, [&](const QString& line) { log << line; });

    engine.playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("End of track: again")), 20000);
    QCOMPARE(log.filter(QStringLiteral("Playback error")).size(), 2);
    QVERIFY(log.contains(QStringLiteral("Playback error: File not found: ") + m_folder + QStringLiteral("/gone.wav")));
}

OV_TEST_MAIN(EnginePlaybackTest)
#include "tst_engineplayback.moc"
