#pragma once

#include <QStringList>

// One test program run as several CTest tests side by side (ov_add_qtest's
// SHARDS): each run is given "--ov-shard=<i>/<n>" and runs the i-th of n
// parts of the program's test functions and data rows, dealt out in turn in
// the order they are declared, so that every one runs exactly once over the
// n runs and neighbouring rows (often alike in length) land in different
// parts. initTestCase and cleanupTestCase run in every part.
namespace TestShards {

struct Selection
{
    QStringList arguments;  // for QTest::qExec: the program's own, the shard's functions added
    bool nothingToRun = false;
    QString error;
};

// The arguments for this run: the command line as given when no shard is
// asked for, else without the shard option and with the part's functions
// ("name" or "name:data tag"). The parts are learnt by running the program
// once more with -datatags; `className` is the test object's.
Selection select(int argc, char** argv, const QString& className);

// Whether this run only lists what the program holds (-functions,
// -datatags): it needs none of its services.
bool isListing(int argc, char** argv);

}  // namespace TestShards
