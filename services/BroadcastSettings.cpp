/*
 * Loads and saves the stream's settings, with the password in the credential store and the other
 * values in QSettings. load() takes the result of loadWithoutPassword() and adds the credential
 * lookup. The passwordReadable flag set while loading later decides whether save() writes the
 * password.
 */
#include "BroadcastSettings.h"

#include "CredentialStore.h"

#include <QSettings>

BroadcastSettings BroadcastSettings::load()
{
    BroadcastSettings s = loadWithoutPassword();
    const CredentialStore::Lookup stored = CredentialStore::lookup(QString::fromLatin1(passwordKey));
    s.password = stored.secret;
    s.passwordReadable = stored.readable;
    return s;
}

BroadcastSettings BroadcastSettings::loadWithoutPassword()
{
    // A default-built object supplies the fallbacks, so a missing port key gives 8000. Text keys
    // read without a fallback come out empty.
    const BroadcastSettings defaults;
    QSettings store;
    BroadcastSettings s;
    s.host = storedHost();
    s.port = store.value("broadcast/port", defaults.port).toInt();
    s.mount = store.value("broadcast/mount", defaults.mount).toString();
    s.username = store.value("broadcast/username", defaults.username).toString();
    s.passwordReadable = false;
    s.sampleRate = store.value("broadcast/sampleRate", defaults.sampleRate).toInt();
    s.bitrate = store.value("broadcast/bitrate", defaults.bitrate).toInt();
    s.channels = store.value("broadcast/channels", defaults.channels).toInt();
    s.name = store.value("broadcast/name").toString();
    s.genre = store.value("broadcast/genre").toString();
    s.url = store.value("broadcast/url").toString();
    s.description = store.value("broadcast/description").toString();
    s.isPublic = store.value("broadcast/public", defaults.isPublic).toBool();
    s.inputDevice = store.value("broadcast/inputDevice").toString();
    s.internalMix = store.value("broadcast/internalMix", defaults.internalMix).toBool();
    return s;
}

QString BroadcastSettings::storedHost()
{
    return QSettings().value("broadcast/host", BroadcastSettings().host).toString();
}

bool BroadcastSettings::save() const
{
    QSettings store;
    store.setValue("broadcast/host", host);
    store.setValue("broadcast/port", port);
    store.setValue("broadcast/mount", mount);
    store.setValue("broadcast/username", username);
    store.sync();
    // With passwordReadable false the write is skipped and the result is true, so settings from
    // loadWithoutPassword() cannot replace the stored password with their empty one. When the
    // write fails, the remaining keys are still saved and the failure is returned at the end.
    const bool passwordKept = !passwordReadable || CredentialStore::write(QString::fromLatin1(passwordKey), password);
    store.setValue("broadcast/sampleRate", sampleRate);
    store.setValue("broadcast/bitrate", bitrate);
    store.setValue("broadcast/channels", channels);
    store.setValue("broadcast/name", name);
    store.setValue("broadcast/genre", genre);
    store.setValue("broadcast/url", url);
    store.setValue("broadcast/description", description);
    store.setValue("broadcast/public", isPublic);
    store.setValue("broadcast/inputDevice", inputDevice);
    store.setValue("broadcast/internalMix", internalMix);
    store.sync();
    return passwordKept;
}
