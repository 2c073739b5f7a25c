#include "VoiceTrackFolder.h"

#include <QSettings>
#include <QStandardPaths>

namespace {

const QString folderKey = QStringLiteral("voicetrack/folder");

}  // namespace

namespace VoiceTrackFolder {

QString defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::MusicLocation) + QStringLiteral("/Ondiravox/VoiceTracks");
}

QString folder()
{
    const QString stored = QSettings().value(folderKey).toString();
    return stored.isEmpty() ? defaultFolder() : stored;
}

void setFolder(const QString& folder)
{
    QSettings().setValue(folderKey, folder);
}

}  // namespace VoiceTrackFolder
