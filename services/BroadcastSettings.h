#pragma once

#include <QString>

// The "broadcast" settings group: where and how the Icecast source client
// streams. The password is kept in the credential store (CredentialStore),
// never in the settings file.
struct BroadcastSettings
{
    QString host = QStringLiteral("localhost");
    int port = 8000;
    QString mount = QStringLiteral("/stream");  // sent as written, with its leading slash
    QString username = QStringLiteral("source");
    QString password;
    // False when the credential store could not be read: `password` is then
    // not the stored one, and save() leaves the stored one as it is.
    bool passwordReadable = true;
    int sampleRate = 44100;
    int bitrate = 128;  // kbps
    int channels = 2;
    QString name;
    QString genre;
    QString url;
    QString description;
    bool isPublic = false;
    QString inputDevice;  // capture device description; empty = system default
    bool internalMix = false;  // stream the engine's audio instead of the capture device

    static constexpr const char* passwordKey = "broadcast/password";

    static BroadcastSettings load();
    // Every key but the password, without asking the credential store: the
    // password is empty and `passwordReadable` false, so save() keeps the
    // stored one.
    static BroadcastSettings loadWithoutPassword();
    // "broadcast/host" alone, read without asking the credential store.
    static QString storedHost();
    // Writes every key (the password only when it was read); false when the
    // credential store did not keep the password (it is then kept for this
    // run only, see CredentialStore).
    bool save() const;
};
