#pragma once

#include "ProductIdentity.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QtTest>

// Like QTEST_MAIN, but the process first gets its private folders and the
// application the same names as the programs, so settings and library.db
// land in the private folders exactly where the programs would put them.
#define OV_TEST_MAIN(TestObject)                                               \
    int main(int argc, char** argv)                                            \
    {                                                                          \
        TestEnvironment::prepare();                                            \
        QApplication app(argc, argv);                                          \
        ProductIdentity::apply();                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                               \
        QTEST_SET_MAIN_SOURCE_PATH                                             \
        TestObject tc;                                                         \
        return QTest::qExec(&tc, argc, argv);                                  \
    }
