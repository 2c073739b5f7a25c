#pragma once

#include "ProductIdentity.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QtTest>

#include <cstdio>
#include <cstdlib>

// Like QTEST_MAIN, but the process first gets its private folders and the
// application the same names as the programs, so settings and library.db
// land in the private folders exactly where the programs would put them.
// Like the programs (see endProcess), the process ends without the
// libraries' exit handlers, where Qt 6.4's PulseAudio client can abort.
#define OV_TEST_MAIN(TestObject)                                               \
    int main(int argc, char** argv)                                            \
    {                                                                          \
        TestEnvironment::prepare();                                            \
        int result = 0;                                                        \
        {                                                                      \
            QApplication app(argc, argv);                                      \
            ProductIdentity::apply();                                          \
            app.setAttribute(Qt::AA_Use96Dpi, true);                           \
            QTEST_SET_MAIN_SOURCE_PATH                                         \
            TestObject tc;                                                     \
            result = QTest::qExec(&tc, argc, argv);                            \
        }                                                                      \
        std::fflush(nullptr);                                                  \
        std::_Exit(result);                                                    \
    }
