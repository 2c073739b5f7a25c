#include "TestEnvironment.h"

#include "TestReaper.h"
#include "TestServices.h"
#include "ThreadSanitizerQt.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>

QTemporaryDir* TestEnvironment::s_root = nullptr;

namespace {

// A write to output that nobody reads any more fails (EPIPE) instead of
// ending the process before its clean-up. A handler rather than SIG_IGN,
// which the programs the test starts would inherit.
void surviveClosedOutput()
{
    struct sigaction action{};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace

void TestEnvironment::prepare()
{
    if (s_root)
        return;
    ThreadSanitizerQt::prepare();
    QString reaperError;
    if (!TestReaper::start(&reaperError))
        qFatal("cannot start the reaper of this process's children: %s", qPrintable(reaperError));
    surviveClosedOutput();
    s_root = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/ondiravox-test-XXXXXX"));
    if (!s_root->isValid())
        qFatal("cannot create a private test folder under %s", qPrintable(QDir::tempPath()));
    std::atexit([] {
        delete s_root;
        s_root = nullptr;
    });

    const QString base = s_root->path();
    const struct
    {
        const char* variable;
        const char* folder;
    } folders[] = {
        {"XDG_CONFIG_HOME", "config"},
        {"XDG_DATA_HOME", "data"},
        {"XDG_CACHE_HOME", "cache"},
        {"XDG_STATE_HOME", "state"},
        {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto& entry : folders) {
        const QString path = base + QLatin1Char('/') + QLatin1String(entry.folder);
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(entry.variable, QFile::encodeName(path));
    }

    // Widgets are made on the offscreen platform unless a test asks for more.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program picks the same back-end by default.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

bool TestEnvironment::startServices(const char* names)
{
    QString error;
    if (TestServices::start(QString::fromLatin1(names), &error))
        return true;
    std::fprintf(stderr, "FAIL!  : the test's services could not be started: %s\n", qPrintable(error));
    return false;
}

// The test's main ends without exit handlers (see TestMain.h): what they
// would have done happens here.
void TestEnvironment::finish()
{
    TestServices::stop();
    delete s_root;
    s_root = nullptr;
}

QString TestEnvironment::root()
{
    return s_root ? s_root->path() : QString();
}

QString TestEnvironment::makeFolder(const QString& name)
{
    const QString path = root() + QStringLiteral("/files/") + name;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

QString TestEnvironment::makeRowFolder(const QString& prefix)
{
    QString row = QString::fromLatin1(QTest::currentDataTag());
    row.replace(QLatin1String(", "), QLatin1String("-")).replace(QLatin1Char(' '), QLatin1Char('-'));
    return makeFolder(prefix + row);
}
