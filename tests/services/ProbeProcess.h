#pragma once

#include <QMultiMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Runs the services_probe helper (built beside the tests) with changes to
// the environment and collects its "name=value" lines.
struct ProbeResult
{
    bool finished = false;
    int exitCode = -1;
    qint64 elapsedMs = 0;
    QMultiMap<QString, QString> values;
    QString errorOutput;

    QString value(const QString& name) const { return values.value(name); }
    QStringList all(const QString& name) const;
};

// This process's environment with the sound server out of reach.
QProcessEnvironment withoutSoundServer();

ProbeResult runProbe(const QStringList& arguments, const QProcessEnvironment& environment, int timeoutMs = 60000);
