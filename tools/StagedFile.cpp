#include "StagedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace {

// A link is followed, so the file it names is replaced and the link stays.
QString resolvedTarget(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink()) {
        const QString linked = info.symLinkTarget();
        if (!linked.isEmpty())
            return linked;
    }
    return info.absoluteFilePath();
}

std::filesystem::path toFilesystemPath(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

// The process's umask. Linux shows it in /proc; umask() itself can only be
// asked by changing it, which for a moment would give files that other
// threads create meanwhile the wrong mode, so it is the fallback.
mode_t processUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly | QIODevice::Text)) {
        while (!status.atEnd()) {
            const QByteArray line = status.readLine();
            if (!line.startsWith("Umask:"))
                continue;
            bool isNumber = false;
            const uint mask = line.mid(6).trimmed().toUInt(&isNumber, 8);
            if (isNumber)
                return mode_t(mask & 0777);
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// The permissions the finished file gets: those of the file it replaces,
// or those a plain new file would get here (0666 less the umask).
std::filesystem::perms finishedPermissions(const QString& target)
{
    std::error_code error;
    const std::filesystem::file_status existing = std::filesystem::status(toFilesystemPath(target), error);
    if (!error && std::filesystem::is_regular_file(existing))
        return existing.permissions() & std::filesystem::perms::mask;
    return std::filesystem::perms(0666 & ~processUmask());
}

}  // namespace

StagedFile::StagedFile(const QString& targetPath) : m_target(resolvedTarget(targetPath))
{
    const QFileInfo target(m_target);
    m_file.setFileTemplate(target.absolutePath() + QStringLiteral("/.") + target.fileName()
                           + QStringLiteral(".XXXXXX.part"));
    m_file.setAutoRemove(true);
}

StagedFile::~StagedFile()
{
    if (m_committed)
        m_file.setAutoRemove(false);
}

void StagedFile::fail(QString* errorText, const QString& text) const
{
    if (errorText)
        *errorText = text;
}

bool StagedFile::open()
{
    const QFileInfo target(m_target);
    if (target.isDir() || (target.exists() && !target.isWritable()))
        return false;
    return m_file.open();
}

bool StagedFile::write(const QByteArray& bytes, QString* errorText)
{
    return write(bytes.constData(), bytes.size(), errorText);
}

bool StagedFile::write(const char* data, qint64 size, QString* errorText)
{
    if (size <= 0)
        return true;
    if (m_file.write(data, size) == size)
        return true;
    fail(errorText, QStringLiteral("writing %1 failed: %2").arg(m_target, m_file.errorString()));
    return false;
}

bool StagedFile::commit(QString* errorText)
{
    if (!m_file.flush() || m_file.error() != QFileDevice::NoError) {
        fail(errorText, QStringLiteral("writing %1 failed: %2").arg(m_target, m_file.errorString()));
        return false;
    }
    m_file.close();
    if (m_file.error() != QFileDevice::NoError) {
        fail(errorText, QStringLiteral("writing %1 failed: %2").arg(m_target, m_file.errorString()));
        return false;
    }

    // A failure here is no failure of the write: the file keeps the
    // temporary file's mode (owner only), which loses nothing.
    std::error_code modeError;
    std::filesystem::permissions(toFilesystemPath(m_file.fileName()), finishedPermissions(m_target),
                                 std::filesystem::perm_options::replace, modeError);

    std::error_code error;
    std::filesystem::rename(toFilesystemPath(m_file.fileName()), toFilesystemPath(m_target), error);
    if (error) {
        fail(errorText, QStringLiteral("could not replace %1: %2").arg(m_target, QString::fromStdString(error.message())));
        return false;
    }
    m_committed = true;
    return true;
}
