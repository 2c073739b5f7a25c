#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A shell script that stands in front of the real ffmpeg and records how it
// was run: its arguments (one a line) and every byte it was fed. Pointing
// ONDIRAVOX_FFMPEG at it lets a test see exactly what an owner asked of
// ffmpeg while the real encoder still does the work.
class FfmpegWrapper
{
public:
    // Writes the script into `folder`; `body` replaces the call of the real
    // ffmpeg when given (for an encoder that misbehaves).
    explicit FfmpegWrapper(const QString& folder, const QString& body = {});

    // An ffmpeg that ends by itself after taking this many bytes of input.
    static QString endingAfterInput(qint64 bytes);
    // A file named ffmpeg in `folder` that is found but cannot be started.
    static QString unstartable(const QString& folder);

    QString path() const { return m_script; }
    QStringList arguments() const;
    QByteArray input() const;

    // Points ONDIRAVOX_FFMPEG at the script for the object's lifetime.
    class Use
    {
    public:
        explicit Use(const QString& program);
        ~Use();

    private:
        QByteArray m_previous;
        bool m_hadPrevious;
    };

private:
    QString m_folder;
    QString m_script;
};
