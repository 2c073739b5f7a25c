#include "ProgramStartup.h"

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
