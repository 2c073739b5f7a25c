#include "ProgramEntry.h"

#include "MainWindow.h"
#include "MusicLibrary.h"
#include "ProductIdentity.h"

#include <QApplication>
#include <QFile>
#include <QIcon>

void ensureMediaBackend()
{
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

void setApplicationIdentity(QApplication& app)
{
    ProductIdentity::apply();
    app.setWindowIcon(QIcon(QStringLiteral(":/appicon.png")));
}

void applyBuiltInStyleSheet(QApplication& app)
{
    QFile styleSheet(QStringLiteral(":/style.qss"));
    if (styleSheet.open(QIODevice::ReadOnly | QIODevice::Text))
        app.setStyleSheet(QString::fromUtf8(styleSheet.readAll()));
}

int runPlayout(int argc, char** argv)
{
    ensureMediaBackend();
    QApplication app(argc, argv);
    setApplicationIdentity(app);

    // The program starts whether or not the library opened; the library
    // reports its own failures.
    MusicLibrary::initialize();
    applyBuiltInStyleSheet(app);

    MainWindow window;
    QStringList paths = QApplication::arguments();
    paths.removeFirst();
    if (!paths.isEmpty())
        window.addPathsToPlaylist(paths);
    window.show();
    window.resumeOnStart();
    return QApplication::exec();
}
