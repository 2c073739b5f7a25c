#pragma once

#include <QString>
#include <QStringList>

// DTMF listening for scheduled events. For now it holds the code-list
// operations that every user of DTMF codes shares, so a list such as
// " 12#, ,a1 " means the same in the event windows, the start/end handling and
// the monitor itself; the listening on an input or stream joins this class.
class DtmfMonitor
{
public:
    // The codes of a comma-separated list: entries trimmed and upper-cased,
    // empty entries dropped, order and duplicates kept.
    static QStringList parseCodeList(const QString& text);

    // Whether the received digits, upper-cased, end with one of the codes of
    // the list; never for an empty or all-blank list.
    static bool sequenceMatches(const QString& received, const QString& codeList);
};
