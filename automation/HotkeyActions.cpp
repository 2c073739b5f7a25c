#include "HotkeyActions.h"

#include <QSettings>

namespace {

HotkeyAction action(const char* id, const char* label, const char* group, const char* key)
{
    return HotkeyAction{QString::fromLatin1(id), QString::fromLatin1(label), QString::fromLatin1(group),
                        QKeySequence::fromString(QString::fromLatin1(key), QKeySequence::NativeText)};
}

const QList<HotkeyAction>& table()
{
    static const QList<HotkeyAction> actions{
        action("play", "Play", "Playback", "Ctrl+P"),
        action("pause", "Pause / resume", "Playback", "Space"),
        action("stop", "Stop", "Playback", "Ctrl+S"),
        action("next", "Next track", "Playback", "Ctrl+Right"),
        action("previous", "Previous track", "Playback", "Ctrl+Left"),
        action("fadeout", "Fade out and stop", "Playback", "Ctrl+F"),
        action("seekback", "Seek back 10 seconds", "Playback", "Ctrl+,"),
        action("seekforward", "Seek forward 10 seconds", "Playback", "Ctrl+."),
        action("shuffle", "Toggle shuffle", "Playback", "Ctrl+H"),
        action("volup", "Volume up", "Volume", "Ctrl+Up"),
        action("voldown", "Volume down", "Volume", "Ctrl+Down"),
        action("mic", "Microphone on / off", "Sources", "Ctrl+M"),
        action("linein", "Line-in on / off", "Sources", "Ctrl+L"),
        action("broadcast", "Start / stop broadcasting", "Sources", "Ctrl+E"),
        action("record", "Start / stop recording", "Sources", "Ctrl+R"),
        // The ten ratings take the ten digit keys, 1 to 9 and then 0.
        action("rate1", "Rate current track 1", "Rating", "Ctrl+1"),
        action("rate2", "Rate current track 2", "Rating", "Ctrl+2"),
        action("rate3", "Rate current track 3", "Rating", "Ctrl+3"),
        action("rate4", "Rate current track 4", "Rating", "Ctrl+4"),
        action("rate5", "Rate current track 5", "Rating", "Ctrl+5"),
        action("rate6", "Rate current track 6", "Rating", "Ctrl+6"),
        action("rate7", "Rate current track 7", "Rating", "Ctrl+7"),
        action("rate8", "Rate current track 8", "Rating", "Ctrl+8"),
        action("rate9", "Rate current track 9", "Rating", "Ctrl+9"),
        action("rate10", "Rate current track 10", "Rating", "Ctrl+0"),
        action("rateclear", "Clear rating", "Rating", "Ctrl+-"),
        action("search", "Focus the search box", "Windows", "Ctrl+K"),
        action("queue", "Playback queue", "Windows", "Ctrl+Q"),
        action("library", "Music Library", "Windows", "Ctrl+B"),
        action("addqueue", "Add selection to the queue", "Windows", "Ctrl+Shift+Q"),
    };
    return actions;
}

}  // namespace

namespace HotkeyActions {

QList<HotkeyAction> all()
{
    return table();
}

HotkeyAction find(const QString& id)
{
    for (const HotkeyAction& candidate : table()) {
        if (candidate.id == id)
            return candidate;
    }
    return {};
}

QString settingsKey(const QString& id)
{
    return QStringLiteral("hotkeys/") + id;
}

QKeySequence shortcut(const QString& id)
{
    const HotkeyAction known = find(id);
    if (known.id.isEmpty())
        return {};
    const QVariant stored = QSettings().value(settingsKey(id));
    if (!stored.isValid())
        return known.defaultKey;
    return QKeySequence::fromString(stored.toString(), QKeySequence::NativeText);
}

QString conflictingAction(const QString& exceptId, const QKeySequence& keys)
{
    if (keys.isEmpty())
        return {};
    for (const HotkeyAction& candidate : table()) {
        if (candidate.id != exceptId && shortcut(candidate.id) == keys)
            return candidate.id;
    }
    return {};
}

void setShortcut(const QString& id, const QKeySequence& keys)
{
    if (find(id).id.isEmpty())
        return;
    QSettings().setValue(settingsKey(id), keys.toString(QKeySequence::PortableText));
}

void resetShortcut(const QString& id)
{
    // "hotkeys/" alone would name the whole group and drop every override.
    if (id.isEmpty())
        return;
    QSettings().remove(settingsKey(id));
}

void resetAll()
{
    QSettings settings;
    for (const HotkeyAction& known : table())
        settings.remove(settingsKey(known.id));
}

}  // namespace HotkeyActions
