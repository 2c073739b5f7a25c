#pragma once

#include <QString>
#include <QTemporaryFile>

// A file written under a temporary name in its target's folder that takes
// the target's place only when commit() succeeds. Until then the target, and
// any earlier file at that path, stays as it was; a staged file that is never
// committed is removed. Errors come back as texts for the operator.
class StagedFile
{
public:
    explicit StagedFile(const QString& targetPath);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary file, open for writing. False when the target
    // is a folder or a file that may not be written, or the folder takes no
    // new file.
    bool open();

    QString targetPath() const { return m_target; }
    QString temporaryPath() const { return m_file.fileName(); }
    QIODevice& device() { return m_file; }

    // Writes all of `bytes`; false with the reason when any of it fails.
    bool write(const QByteArray& bytes, QString* errorText);
    bool write(const char* data, qint64 size, QString* errorText);

    // Flushes and closes the temporary file, gives it the permissions the
    // target had (or, for a new file, those a plain new file gets: 0666
    // less the umask) and moves it over the target in one step.
    bool commit(QString* errorText);

private:
    void fail(QString* errorText, const QString& text) const;

    QString m_target;
    QTemporaryFile m_file;
    bool m_committed = false;
};
