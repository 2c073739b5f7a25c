#pragma once

#include "ProductIdentity.h"
#include "TestEnvironment.h"
#include "TestShards.h"

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <cstdlib>

namespace TestMain {

// Qt Test's watchdog ends the process when one test function (one data row
// of it) runs longer than QTEST_FUNCTION_TIMEOUT, 300 s when unset. The
// test's one hang guard is its CTest limit (ov_add_qtest's TIMEOUT), so the
// watchdog is given the same unless the environment names a limit itself:
// a long row is never cut before the whole test would be, and a program
// started by hand keeps the limit it has under CTest.
inline void limitEachTestFunctionTo(int seconds)
{
    if (seconds > 0 && qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(qint64(seconds) * 1000));
}

// Runs the test object with the services it declared, the part of it this
// run was given when it is one of several (TestShards).
template <typename TestObject>
int run(int argc, char** argv, const char* services)
{
    const TestShards::Selection selection =
        TestShards::select(argc, argv, QString::fromLatin1(TestObject::staticMetaObject.className()));
    if (!selection.error.isEmpty()) {
        std::fprintf(stderr, "FAIL!  : %s\n", qPrintable(selection.error));
        return 1;
    }
    if (selection.nothingToRun) {
        std::printf("This part of the test program holds no test function.\n");
        return 0;
    }
    if (!TestShards::isListing(argc, argv) && !TestEnvironment::startServices(services))
        return 1;
    TestObject tc;
    return QTest::qExec(&tc, selection.arguments);
}

}  // namespace TestMain

// Like QTEST_MAIN, but the process first gets its private folders and the
// application the same names as the programs, so settings and library.db
// land in the private folders exactly where the programs would put them.
// The services the test program declared in its CMakeLists (ov_add_qtest's
// SERVICES, see TestServices.h) are started for it before the first test,
// and its TIMEOUT is the limit of each test function as well.
// Like the programs (see endProcess), the process ends without the
// libraries' exit handlers, where Qt 6.4's PulseAudio client can abort.
#ifndef OV_TEST_SERVICES
#define OV_TEST_SERVICES ""
#endif
#ifndef OV_TEST_TIMEOUT_SECONDS
#define OV_TEST_TIMEOUT_SECONDS 0
#endif

#define OV_TEST_MAIN(TestObject)                                               \
    int main(int argc, char** argv)                                            \
    {                                                                          \
        TestEnvironment::prepare();                                            \
        TestMain::limitEachTestFunctionTo(OV_TEST_TIMEOUT_SECONDS);            \
        int result = 1;                                                        \
        {                                                                      \
            QApplication app(argc, argv);                                      \
            ProductIdentity::apply();                                          \
            app.setAttribute(Qt::AA_Use96Dpi, true);                           \
            QTEST_SET_MAIN_SOURCE_PATH                                         \
            result = TestMain::run<TestObject>(argc, argv, OV_TEST_SERVICES);  \
        }                                                                      \
        std::fflush(nullptr);                                                  \
        TestEnvironment::finish();                                             \
        std::_Exit(result);                                                    \
    }
