#pragma once

#include <QString>

// Where recorded voice tracks are saved: the setting "voicetrack/folder".
// The voice-track recorder saves there, the main window starts its voice
// track and teaser choosers there, and the settings dialog edits it.
//
// The rule a reader must know: an empty stored value is kept as it is and
// reads back as the default folder, so clearing the field in the settings
// means "use the default", not "nowhere".
namespace VoiceTrackFolder {

// The stored folder when it is not empty, else the user's music folder
// followed by "/Ondiravox/VoiceTracks".
QString folder();

// The default folder (the user's music folder + "/Ondiravox/VoiceTracks").
QString defaultFolder();

// Stores the text unchanged under "voicetrack/folder" (empty included).
void setFolder(const QString& folder);

}  // namespace VoiceTrackFolder
