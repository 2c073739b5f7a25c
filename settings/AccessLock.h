#pragma once

#include <QByteArray>
#include <QString>

// Guards two areas of the program with separate passwords: area 0
// "Settings" (the settings dialog) and area 1 "Event Scheduler" (the
// scheduler, event editor and advertisement windows). An area is protected
// while a password form is stored under its key; opening it then needs the
// password once per run, after which it stays unlocked until lockAll() or
// the end of the program. The unlocked flags are never stored.
//
// Stored forms. A password set now is kept as
//   "v2$pbkdf2-sha256$<iterations>$<salt, hex>$<derived key, hex>"
// (PBKDF2 with SHA-256, the installation's random salt). Older versions
// stored 64 hex digits of SHA-256 over a fixed prefix and the password; that
// form is still accepted, and unlock() rewrites it in the new form after a
// correct entry.
//
// The rule a reader must know: a protected area must be unlocked before its
// password can be changed or removed; setPassword() refuses otherwise, so
// the caller asks for the current password first (unlock()).
class AccessLock
{
public:
    enum Area { SettingsArea = 0, SchedulerArea = 1 };
    static constexpr int areaCount = 2;
    static constexpr int iterations = 100000;

    static bool isValidArea(int area);
    // "Settings", "Event Scheduler"; empty for an invalid area.
    static QString areaName(int area);
    // "security/settingsHash", "security/schedulerHash"; empty for an invalid area.
    static QString settingsKey(int area);

    // A non-empty form is stored under the area's key.
    static bool hasPassword(int area);
    // Unlocked in this run (by a correct password or by setting one).
    static bool isUnlocked(int area);
    // Protected and not unlocked: opening it needs the password.
    static bool isLocked(int area);
    // Both areas ask for their passwords again at the next opening.
    static void lockAll();

    // Whether the password opens the area; changes nothing. An empty
    // password never does, and neither does anything for an area without
    // a password.
    static bool checkPassword(int area, const QString& password);
    // checkPassword(); when right, the area is unlocked for the run and an
    // older stored form is rewritten in the current one.
    static bool unlock(int area, const QString& password);

    // A non-empty password is stored in the current form, an empty one
    // removes the protection; the area is then unlocked for the run. False,
    // with nothing changed, when the area is locked or invalid, or when the
    // settings file could not be written. The password is used exactly as
    // typed.
    static bool setPassword(int area, const QString& password);
    static bool clearPassword(int area);

    // When the area still holds the older digest form and the password is
    // right, stores it in the current form. True when it was rewritten.
    static bool upgradeStoredForm(int area, const QString& password);

    // The stored forms.
    static QString legacyDigest(const QString& password);
    static QString saltedDigest(const QString& password, const QByteArray& salt, int rounds = iterations);
    static bool isLegacyForm(const QString& stored);
    static bool formMatches(const QString& stored, const QString& password);

    // The installation's random salt ("security/salt"), made from the
    // system's cryptographic generator on first use.
    static QByteArray installationSalt();
};
