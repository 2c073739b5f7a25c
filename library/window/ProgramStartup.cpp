/*
 * Process-wide set-up and shutdown steps as free functions that keep no state of their own between
 * calls.
 */
#include "ProgramStartup.h"

#include "MusicLibrary.h"
#include "ProductIdentity.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QSqlDatabase>

#include <cstdio>
#include <cstdlib>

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

void closeLibraryDatabase()
{
    {
        // The false keeps Qt from opening a closed connection. The block ends this handle's life
        // first, since removeDatabase() expects no handle in use.
        QSqlDatabase db = QSqlDatabase::database(MusicLibrary::connectionName, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(MusicLibrary::connectionName);
}

void endProcess(int exitCode)
{
    // _Exit() does not flush stdio buffers, so pending output would be lost.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
