/*
 * Splits command lines into words and answers questions about the first word. Both checks go
 * through commandName, which takes that word from splitCommandLine and lower-cases it; isCommand
 * then looks it up in the table, while isSystemCommand compares it with three fixed names. Nothing
 * here runs a command or checks its arguments.
 */
#include "Commands.h"

QStringList splitCommandLine(const QString& text)
{
    QStringList words;
    QString word;
    bool quoted = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"')) {
            // A quote does not end the word, so load "my list".m3u gives two words: load and my
            // list.m3u.
            quoted = !quoted;
        } else if (!quoted && c.isSpace()) {
            // The word is empty after a second blank in a row or after a bare pair of quotes, and
            // is then skipped.
            if (!word.isEmpty())
                words.append(word);
            word.clear();
        } else {
            word.append(c);
        }
    }
    // The last word usually has no blank after it, so it is still waiting here; an unclosed quote
    // ends here too.
    if (!word.isEmpty())
        words.append(word);
    return words;
}

namespace Commands {

const QMap<QString, QString>& table()
{
    // Keys must be lower case, since commandName lower-cases what is looked up; a key with a
    // capital would never be found. The map lives until the program ends, so the returned
    // reference stays usable.
    static const QMap<QString, QString> commands{
        {"autointro", "autointro enable | disable [rule, rule...]"},
        {"clear", "Clear the playlist"},
        {"clearplaylist", "clearplaylist [up|down] - clear the list, or above/below the playing track"},
        {"connect", "connect [N[,N...]] - connect to the broadcasting server(s)"},
        {"disablevo", "Disable voiceovers (e.g. for nighttime broadcasts)"},
        {"disconnect", "disconnect [N[,N...]] - disconnect from the server(s)"},
        {"enablevo", "Enable voiceovers"},
        {"fadeout", "Fade the playback out over N milliseconds"},
        {"getrandomplaylist", "getrandomplaylist PATH - load a random playlist from a folder"},
        {"linein", "linein on [SECONDS] | off - line input on air (optionally timed)"},
        {"load", "load FILENAME - load a playlist file into the active list"},
        {"makelibrary", "makelibrary [FOLDER] - rebuild the music library (scan FOLDER, or refresh existing)"},
        {"mic", "mic on [SECONDS] | off - microphone on air (optionally timed)"},
        {"next", "Proceed to the next track (optionally fading out over N ms)"},
        {"pause", "Pause playback"},
        {"play", "Play track number X, or resume playback"},
        {"poweroff", "Shut down the computer"},
        {"previous", "Go back to the previous track"},
        {"reboot", "Restart the computer"},
        {"relaystart", "relaystart URL | 1 | 2 | 3 - relay a network stream or line input"},
        {"relaystop", "Stop relaying and return to the playlist"},
        {"renderplaylist", "renderplaylist FILE - render the current playlist to an audio file"},
        {"resetplayedstate", "Reset the 'played track' status of the playlist rows"},
        {"run", "Launch a program or batch file"},
        {"scheduler", "scheduler on | off [timeout] - suspend or resume the scheduler"},
        {"setcasttitle", "setcasttitle TITLE - set the broadcast stream title"},
        {"shuffle", "shuffle on | off | shuffle (randomise the playlist)"},
        {"silencedetector", "silencedetector on | off - enable or disable the silence detector"},
        {"stop", "Stop playback"},
        {"streamarchive", "streamarchive on | off | [SECONDS] FILENAME - control recording"},
        {"volume", "Set the volume level, optionally fading over N ms"},
        {"weather", "Update the weather for a city, e.g. weather Sydney, AU"},
    };
    return commands;
}

namespace {

QString commandName(const QString& text)
{
    // Quotes are gone by the time the name is compared, so "RUN" with its quotes still counts as
    // run.
    const QStringList words = splitCommandLine(text.trimmed());
    return words.isEmpty() ? QString() : words.first().toLower();
}

}  // namespace

bool isCommand(const QString& text)
{
    // Blank text gives an empty name, which is not a key, so the answer is false.
    return table().contains(commandName(text));
}

bool isSystemCommand(const QString& text)
{
    const QString name = commandName(text);
    // These names are kept apart from the table: a command added there is not a system command
    // until it is listed here as well.
    return name == QLatin1String("run") || name == QLatin1String("reboot") || name == QLatin1String("poweroff");
}

}  // namespace Commands
