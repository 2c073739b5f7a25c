#include "FfmpegWrapper.h"

#include <QFile>

FfmpegWrapper::FfmpegWrapper(const QString& folder, const QString& body)
    : m_folder(folder)
    , m_script(folder + QStringLiteral("/ffmpeg-wrapper.sh"))
{
    const QString run = body.isEmpty()
        ? QStringLiteral("tee \"%1/input\" | /usr/bin/ffmpeg \"$@\"\n").arg(folder)
        : body + QLatin1Char('\n');
    QFile script(m_script);
    script.open(QIODevice::WriteOnly | QIODevice::Truncate);
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"%1/arguments\"\n").arg(folder).toUtf8()
                 + run.toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QStringList FfmpegWrapper::arguments() const
{
    QFile file(m_folder + QStringLiteral("/arguments"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QByteArray FfmpegWrapper::input() const
{
    QFile file(m_folder + QStringLiteral("/input"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

FfmpegWrapper::Use::Use(const QString& program)
    : m_previous(qgetenv("ONDIRAVOX_FFMPEG"))
    , m_hadPrevious(qEnvironmentVariableIsSet("ONDIRAVOX_FFMPEG"))
{
    qputenv("ONDIRAVOX_FFMPEG", program.toLocal8Bit());
}

FfmpegWrapper::Use::~Use()
{
    if (m_hadPrevious)
        qputenv("ONDIRAVOX_FFMPEG", m_previous);
    else
        qunsetenv("ONDIRAVOX_FFMPEG");
}

QString FfmpegWrapper::endingAfterInput(qint64 bytes)
{
    return QStringLiteral("head -c %1 | /usr/bin/ffmpeg \"$@\"").arg(bytes);
}

QString FfmpegWrapper::unstartable(const QString& folder)
{
    QFile plain(folder + QStringLiteral("/ffmpeg"));
    plain.open(QIODevice::WriteOnly | QIODevice::Truncate);
    plain.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return plain.fileName();
}
