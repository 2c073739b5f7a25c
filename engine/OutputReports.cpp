#include "OutputReports.h"

#include <QAudioFormat>

namespace {

// The played audio kept for the reader: two seconds of 48 kHz stereo. A
// reader away longer loses the buffers (its meters), never what is heard.
constexpr std::size_t ringSamples = 2 * 48000 * 2;
// The reports that wait for the reader at most: the Played reports whose
// audio the ring holds (about a hundred: the output writes every 20 ms or
// so), the positions and the state changes, with room to spare. A reader
// away longer finds the queue thinned (see ReportQueue), never grown.
constexpr std::size_t outputReportRoom = 1024;

}  // namespace

OutputReports::OutputReports() : m_audio(ringSamples), m_reports(outputReportRoom, Rules{&m_audio}) {}

void OutputReports::played(quint64 serial, const float* samples, qint64 frames, qint64 startFrame, int rate,
                           int channels)
{
    if (!samples || frames <= 0 || rate <= 0 || channels <= 0)
        return;
    Report report;
    report.kind = Report::Kind::Played;
    report.serial = serial;
    report.samples = frames * channels;
    report.ringPosition = m_audio.write(samples, report.samples);
    report.rate = rate;
    report.channels = channels;
    report.startFrame = startFrame;
    push(report);
}

void OutputReports::position(quint64 serial, qint64 ms)
{
    Report report;
    report.kind = Report::Kind::Position;
    report.serial = serial;
    report.ms = ms;
    push(report);
}

void OutputReports::ended(quint64 serial)
{
    Report report;
    report.kind = Report::Kind::Ended;
    report.serial = serial;
    push(report);
}

void OutputReports::stalled(quint64 serial, bool stalled)
{
    Report report;
    report.kind = Report::Kind::Stalled;
    report.serial = serial;
    report.stalled = stalled;
    push(report);
}

QAudioBuffer OutputReports::audioOf(const Report& report) const
{
    if (report.kind != Report::Kind::Played || report.rate <= 0 || report.channels <= 0)
        return {};
    const QByteArray samples = m_audio.read(report.ringPosition, report.samples);
    if (samples.isEmpty())
        return {};
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Float);
    format.setSampleRate(report.rate);
    format.setChannelCount(report.channels);
    format.setChannelConfig(report.channels == 1 ? QAudioFormat::ChannelConfigMono
                                                 : QAudioFormat::ChannelConfigStereo);
    return QAudioBuffer(samples, format, report.startFrame * 1000000 / report.rate);
}
