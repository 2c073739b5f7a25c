#include "StagedFile.h"

#include <QDir>
#include <QFileInfo>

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

    const QFileInfo existing(m_target);
    const QFileDevice::Permissions permissions =
        existing.exists() ? existing.permissions()
                          : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                                | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QFile::setPermissions(m_file.fileName(), permissions);

    std::error_code error;
    std::filesystem::rename(toFilesystemPath(m_file.fileName()), toFilesystemPath(m_target), error);
    if (error) {
        fail(errorText, QStringLiteral("could not replace %1: %2").arg(m_target, QString::fromStdString(error.message())));
        return false;
    }
    m_committed = true;
    return true;
}
