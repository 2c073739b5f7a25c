#include "ParsedCommand.h"

#include "Commands.h"
#include "UrlMask.h"

#include <algorithm>
#include <optional>

namespace {

std::optional<int> toInt(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

}  // namespace

ParsedCommand ParsedCommand::parse(const QString& text)
{
    ParsedCommand command;
    command.line = text.trimmed();
    QStringList words = splitCommandLine(command.line);
    if (words.isEmpty())
        return command;
    command.name = words.takeFirst().toLower();
    command.args = words;
    command.known = Commands::table().contains(command.name);
    return command;
}

QString ParsedCommand::arg(int i) const
{
    return i >= 0 && i < args.size() ? args.at(i) : QString();
}

bool ParsedCommand::hasArg(const QString& word) const
{
    return args.contains(word, Qt::CaseInsensitive);
}

int ParsedCommand::intArg(int i, int defaultValue) const
{
    return toInt(arg(i)).value_or(defaultValue);
}

QString ParsedCommand::maskedLine() const
{
    QString text = line;
    for (const QString& word : args)
        text = UrlMask::maskedIn(text, word);
    return text;
}

VolumeArgs ParsedCommand::volumeArgs() const
{
    VolumeArgs volume;
    volume.level = std::clamp(intArg(0, 100), 0, 100);
    volume.fadeMs = std::max(intArg(1, 0), 0);
    return volume;
}

StreamArchiveRequest ParsedCommand::streamArchiveArgs() const
{
    StreamArchiveRequest request;
    if (args.isEmpty())
        return request;

    const QString first = args.first();
    if (first.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0) {
        request.mode = StreamArchiveRequest::Stop;
        return request;
    }
    if (first.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0)
        return request;

    request.mode = StreamArchiveRequest::StartToFile;
    const std::optional<int> seconds = toInt(first);
    if (seconds && args.size() >= 2) {
        request.seconds = *seconds;
        request.file = args.mid(1).join(QLatin1Char(' '));
    } else {
        request.file = args.join(QLatin1Char(' '));
    }
    return request;
}
