/*
 * Moves the archive options between QSettings and a plain struct, and turns a chosen file path
 * into settings that name that file. Changes stay in the struct until save() writes them.
 */
#include "ArchiveSettings.h"

#include <QFileInfo>
#include <QSettings>

ArchiveSettings ArchiveSettings::load()
{
    // Fallbacks come from the member initialisers, so a default changed there also applies here to
    // keys not yet stored.
    const ArchiveSettings defaults;
    QSettings store;
    ArchiveSettings s;
    s.folder = store.value("archive/folder").toString();
    s.namePattern = store.value("archive/namePattern", defaults.namePattern).toString();
    s.bitrate = store.value("archive/bitrate", defaults.bitrate).toInt();
    s.sampleRate = store.value("archive/sampleRate", defaults.sampleRate).toInt();
    s.channels = store.value("archive/channels", defaults.channels).toInt();
    s.splitMinutes = store.value("archive/splitMinutes", defaults.splitMinutes).toInt();
    s.internalMix = store.value("archive/internalMix", defaults.internalMix).toBool();
    s.inputDevice = store.value("archive/inputDevice").toString();
    s.stopAfterMs = 0;
    return s;
}

void ArchiveSettings::save() const
{
    QSettings store;
    store.setValue("archive/folder", folder);
    store.setValue("archive/namePattern", namePattern);
    store.setValue("archive/bitrate", bitrate);
    store.setValue("archive/sampleRate", sampleRate);
    store.setValue("archive/channels", channels);
    store.setValue("archive/splitMinutes", splitMinutes);
    store.setValue("archive/internalMix", internalMix);
    store.setValue("archive/inputDevice", inputDevice);
}

QString ArchiveSettings::literalPattern(const QString& text)
{
    // A bare pair of quotes would print a quote character in a Qt date pattern.
    if (text.isEmpty())
        return {};
    QString quoted = text;
    // Doubled before the outer quotes go on, or those would be doubled too: Joe's becomes
    // 'Joe''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

void ArchiveSettings::recordInto(const QString& filePath)
{
    const QFileInfo file(filePath);
    folder = file.absolutePath();
    // Drops the last suffix only: mix.v2.mp3 gives 'mix.v2'.
    namePattern = literalPattern(file.completeBaseName());
    splitMinutes = 0;
}
