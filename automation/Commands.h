#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The words of a command line. Blanks separate words outside double quotes;
// a double quote toggles quoting and is dropped; there is no escape
// character; a quote that is never closed runs to the end; empty words are
// never returned.
QStringList splitCommandLine(const QString& text);

// The command language's vocabulary, shared by scheduled events, the
// remote-control API, the relay dialog and the hot keys.
namespace Commands {

// The 32 command names (lower case) with their one-line help texts, in
// alphabetical order. Built on first use, never changed.
const QMap<QString, QString>& table();

// Whether the first word of the trimmed text, lower-cased, is a command
// name; tells a command line from a file path or a URL.
bool isCommand(const QString& text);

// Whether the text is a command that reaches beyond the station: starting a
// program ("run"), restarting ("reboot") or shutting down ("poweroff") the
// computer. Such lines deserve a look before they are taken from a file.
bool isSystemCommand(const QString& text);

}  // namespace Commands
