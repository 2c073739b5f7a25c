#pragma once

#include <QMap>
#include <QString>

// The request line of one remote-control request, as far as the API reads
// it: the query of its target. Keys are lower-cased; keys and values are
// percent-decoded, and a key given twice keeps its last value.
struct RemoteRequest
{
    QMap<QString, QString> query;
    bool valid = false;  // a GET line with a target
};
