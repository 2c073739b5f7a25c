/*
 * Turns a shard option on the command line into an explicit list of test functions and data rows
 * for this run. select() copies the other arguments through and, when a shard is asked for, has
 * testUnits() run this same program as a child to list its units, then picks every n-th one. The
 * child gets only -datatags, so it never asks for a shard itself. The application object must
 * exist first, since its file path names the child.
 */
#include "TestShards.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

namespace TestShards {

namespace {

const QString shardOption = QStringLiteral("--ov-shard=");

// Every test function of the program, and every data row of those that
// have rows, as the command line names them ("name", "name:tag").
QStringList testUnits(const QString& className, QString* error)
{
    QProcess listing;
    listing.setProcessChannelMode(QProcess::SeparateChannels);
    listing.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-datatags")});
    if (!listing.waitForFinished(60000) || listing.exitStatus() != QProcess::NormalExit || listing.exitCode() != 0) {
        *error = QStringLiteral("the test program did not list its functions: ")
                 + QString::fromLocal8Bit(listing.readAllStandardError());
        return {};
    }
    QStringList units;
    const QString prefix = className + QLatin1Char(' ');
    // Output lines read "<class> <function>" or "<class> <function> <tag>"; anything else is
    // passed over. Only the first space becomes a colon, so a tag may hold spaces: "T plays two
    // tones" gives "plays:two tones".
    for (const QString& line : QString::fromUtf8(listing.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (!line.startsWith(prefix))
            continue;
        const QString rest = line.mid(prefix.size());
        const qsizetype space = rest.indexOf(QLatin1Char(' '));
        units << (space < 0 ? rest : rest.left(space) + QLatin1Char(':') + rest.mid(space + 1));
    }
    if (units.isEmpty())
        *error = QStringLiteral("the test program listed no functions");
    return units;
}

}  // namespace

bool isListing(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-functions" || argument == "-datatags")
            return true;
    }
    return false;
}

Selection select(int argc, char** argv, const QString& className)
{
    Selection selection;
    int index = 0;
    int count = 0;
    for (int i = 0; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (i == 0 || !argument.startsWith(shardOption)) {
            selection.arguments << argument;
            continue;
        }
        const QRegularExpressionMatch part =
            QRegularExpression(QStringLiteral("^(\\d+)/(\\d+)$")).match(argument.mid(shardOption.size()));
        index = part.hasMatch() ? part.captured(1).toInt() : 0;
        count = part.hasMatch() ? part.captured(2).toInt() : 0;
        // Text that does not match, and numbers too large for an int, end as 0 and are refused
        // here, so a count of 0 after the loop means no shard was asked for.
        if (index < 1 || index > count) {
            selection.error = QStringLiteral("not a shard: ") + argument + QStringLiteral(" (give <i>/<n>, 1 <= i <= n)");
            return selection;
        }
    }
    if (count == 0)
        return selection;
    const QStringList units = testUnits(className, &selection.error);
    if (units.isEmpty())
        return selection;
    QStringList mine;
    // With 7 units, shard 2/3 takes positions 1 and 4, counted from 0, and stops at 7.
    for (qsizetype unit = index - 1; unit < units.size(); unit += count)
        mine << units.at(unit);
    // More shards than units leaves some empty. The caller has to look at this flag, because an
    // argument list that names no function makes QTest run them all.
    selection.nothingToRun = mine.isEmpty();
    selection.arguments << mine;
    return selection;
}

}  // namespace TestShards
