/*
 * Couples one encoder to one output file. Encoded data arrives by signal in onMp3() or as the
 * remainder from finish(), and both go through write(). Two flags steer the end: m_inputEnded
 * stops further audio and marks the encoder's end as expected, and m_complete makes close() run
 * once. Whichever way it ends, close() releases the file and emits completed().
 */
#include "ArchiveFile.h"

#include "StreamEncoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Names tried after the one the pattern gives: "name-2.mp3", "name-3.mp3", ...
constexpr int mostNameSuffixes = 9999;

// "/a/show.mp3" with 2 gives "/a/show-2.mp3"; any other extension is replaced by .mp3.
QString withSuffix(const QString& path, int number)
{
    const QFileInfo info(path);
    return info.dir().filePath(info.completeBaseName() + QLatin1Char('-') + QString::number(number)
                               + QStringLiteral(".mp3"));
}

}  // namespace

ArchiveFile::ArchiveFile(const QString& logPrefix, QObject* parent)
    : QObject(parent), m_encoder(new StreamEncoder(logPrefix, this))
{
    connect(m_encoder, &StreamEncoder::mp3, this, &ArchiveFile::onMp3);
    connect(m_encoder, &StreamEncoder::ended, this, &ArchiveFile::onEncoderEnded);
    connect(m_encoder, &StreamEncoder::logMessage, this, &ArchiveFile::logMessage);
}

ArchiveFile::~ArchiveFile()
{
    if (m_file)
        completeNow();
    else
        m_encoder->stop();
}

bool ArchiveFile::startEncoder(int sampleRate, int channels, int kbps)
{
    m_format = {sampleRate, channels, kbps};
    return m_encoder->start(sampleRate, channels, kbps);
}

bool ArchiveFile::isEncoding(int sampleRate, int channels, int kbps) const
{
    return m_encoder->isRunning() && !m_inputEnded && m_format == EncoderFormat{sampleRate, channels, kbps};
}

bool ArchiveFile::open(const QString& path)
{
    auto* file = new QFile(this);
    QString candidate = path;
    // The first pass tries the path itself, the second "-2", and the last "-9999".
    for (int number = 2; number <= mostNameSuffixes + 1; ++number) {
        file->setFileName(candidate);
        // NewOnly makes the check for an existing file and its creation one step. Unbuffered lets
        // write() report a disk error at once.
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            m_file = file;
            m_guard = ProtectedFiles::Guard(file->handle());
            m_path = candidate;
            return true;
        }
        // The failure was not a taken name, so another suffix would not help.
        if (!QFileInfo::exists(candidate))
            break;
        // Built from the original path; from the candidate it would become "name-2-3".
        candidate = withSuffix(path, number);
    }
    delete file;
    return false;
}

void ArchiveFile::encode(const QAudioBuffer& buffer)
{
    if (m_file && !m_inputEnded)
        m_encoder->encode(buffer);
}

void ArchiveFile::encode(const QByteArray& bytes, const QAudioFormat& format)
{
    if (m_file && !m_inputEnded)
        m_encoder->encode(bytes, format);
}

void ArchiveFile::endInput()
{
    if (m_inputEnded)
        return;
    m_inputEnded = true;
    // An encoder that is not running will send no ended signal, so the file is closed here.
    if (m_encoder->isRunning())
        m_encoder->endInput();
    else
        close();
}

// The file's last MP3 is waited for here, on the archive's own thread.
void ArchiveFile::completeNow()
{
    if (m_complete)
        return;
    // Set before finish(), so that an ended signal is not reported as a failure.
    m_inputEnded = true;
    if (m_encoder->isRunning())
        write(m_encoder->finish());
    close();
}

void ArchiveFile::completeBy(const QDeadlineTimer& deadline)
{
    // The deadline is captured by value, since the check may outlive this call.
    m_encoder->setStopCheck([deadline] { return deadline.hasExpired(); });
    completeNow();
}

void ArchiveFile::onMp3(const QByteArray& mp3)
{
    write(mp3);
}

void ArchiveFile::onEncoderEnded()
{
    if (!m_inputEnded)
        emit failed(QStringLiteral("Stream Archive: the MP3 encoder stopped unexpectedly"));
    m_inputEnded = true;
    completeNow();
}

void ArchiveFile::write(const QByteArray& mp3)
{
    if (!m_file || mp3.isEmpty())
        return;
    if (m_file->write(mp3) == mp3.size())
        return;
    // Composed first, because close() deletes the file that holds the error text.
    const QString message = QStringLiteral("Stream Archive: cannot write %1 (%2)").arg(m_path, m_file->errorString());
    // Nothing more goes in; what it holds stays.
    m_inputEnded = true;
    m_encoder->stop();
    emit failed(message);
    close();
}

void ArchiveFile::close()
{
    if (m_complete)
        return;
    // Set before completed() is emitted, so a slot that calls back in finds nothing left to do.
    m_complete = true;
    m_guard = ProtectedFiles::Guard();
    if (m_file) {
        m_file->close();
        delete m_file;
        m_file = nullptr;
    }
    emit completed();
}
