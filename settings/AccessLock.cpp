/*
 * Checks passwords against a text form kept in QSettings and remembers in one static array which
 * areas are open in this run. Each check ends in formMatches(), which computes the form again from
 * the entered password and compares the whole texts. Only unlock() and setPassword() open an area,
 * the latter after writeForm() has reported success. The salt is shared by new forms, but each
 * form also carries its own copy, so checking needs nothing but the stored text.
 */
#include "AccessLock.h"

#include "SettingsLog.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSettings>
#include <QStringList>

#include <array>

namespace {

// The fixed prefix of the older digest form; kept only to check passwords
// stored by older versions.
constexpr char legacyPrefix[] = "tq$ovn:k4:";
const QString formVersion = QStringLiteral("v2");
const QString formAlgorithm = QStringLiteral("pbkdf2-sha256");
const QString saltKey = QStringLiteral("security/salt");
constexpr int saltBytes = 16;
constexpr int derivedKeyBytes = 32;
// Bounds the round count read from the settings, so that a damaged value cannot keep a check busy
// for very long.
constexpr int maxIterations = 10000000;

// The one copy of the state for the run. The index is the Area value, so callers must have the
// area checked first.
std::array<bool, AccessLock::areaCount>& unlockedFlags()
{
    static std::array<bool, AccessLock::areaCount> flags{false, false};
    return flags;
}

// Lower case only, as toHex() writes it: formMatches() compares texts, so an upper-case digit
// could never match. The length must be even because each byte takes two digits.
bool isHexText(const QString& text)
{
    if (text.isEmpty() || text.size() % 2 != 0)
        return false;
    for (const QChar c : text) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const bool letter = c >= QLatin1Char('a') && c <= QLatin1Char('f');
        if (!digit && !letter)
            return false;
    }
    return true;
}

// Compares two texts in a time that does not depend on where they differ.
bool sameText(const QString& a, const QString& b)
{
    const QByteArray left = a.toUtf8();
    const QByteArray right = b.toUtf8();
    if (left.size() != right.size())
        return false;
    // Gathers the differing bits of all bytes without leaving the loop early; a single differing
    // bit keeps the result from being 0.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < left.size(); ++i)
        difference |= static_cast<unsigned char>(left.at(i) ^ right.at(i));
    return difference == 0;
}

bool writeForm(int area, const QString& form)
{
    QSettings settings;
    if (form.isEmpty())
        settings.remove(AccessLock::settingsKey(area));
    else
        settings.setValue(AccessLock::settingsKey(area), form);
    // setValue() and remove() may only change memory at first; sync() forces the write, so
    // status() can tell whether it worked.
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    qCWarning(lcSettings, "Access lock: the %s password could not be written to %s; it was not changed",
              qPrintable(AccessLock::areaName(area)), qPrintable(settings.fileName()));
    return false;
}

}  // namespace

bool AccessLock::isValidArea(int area)
{
    return area >= 0 && area < areaCount;
}

QString AccessLock::areaName(int area)
{
    switch (area) {
    case SettingsArea:
        return QStringLiteral("Settings");
    case SchedulerArea:
        return QStringLiteral("Event Scheduler");
    default:
        return {};
    }
}

QString AccessLock::settingsKey(int area)
{
    switch (area) {
    case SettingsArea:
        return QStringLiteral("security/settingsHash");
    case SchedulerArea:
        return QStringLiteral("security/schedulerHash");
    default:
        return {};
    }
}

bool AccessLock::hasPassword(int area)
{
    // An invalid area has an empty key, so it must be ruled out before the settings are asked.
    return isValidArea(area) && !QSettings().value(settingsKey(area)).toString().isEmpty();
}

bool AccessLock::isUnlocked(int area)
{
    return isValidArea(area) && unlockedFlags()[size_t(area)];
}

bool AccessLock::isLocked(int area)
{
    // An invalid area has no password and so is not locked; code that must refuse such an area
    // needs isValidArea() as well.
    return hasPassword(area) && !isUnlocked(area);
}

void AccessLock::lockAll()
{
    unlockedFlags().fill(false);
}

bool AccessLock::checkPassword(int area, const QString& password)
{
    if (!isValidArea(area))
        return false;
    return formMatches(QSettings().value(settingsKey(area)).toString(), password);
}

bool AccessLock::unlock(int area, const QString& password)
{
    if (!checkPassword(area, password))
        return false;
    // The area is opened before the rewrite and the rewrite's result is ignored, so a form that
    // cannot be written does not keep the user out.
    unlockedFlags()[size_t(area)] = true;
    upgradeStoredForm(area, password);
    return true;
}

bool AccessLock::setPassword(int area, const QString& password)
{
    if (!isValidArea(area))
        return false;
    // An area without a password is not locked, so a first password can be set without unlocking.
    if (isLocked(area)) {
        qCWarning(lcSettings, "Access lock: the %s password was not changed: the area is locked",
                  qPrintable(areaName(area)));
        return false;
    }
    // The empty form tells writeForm() to remove the key. Testing the password here also avoids
    // making a salt when the protection is only being removed.
    const QString form = password.isEmpty() ? QString() : saltedDigest(password, installationSalt());
    if (!writeForm(area, form))
        return false;
    // Set only after the write succeeded; whoever has just set a password is not asked for it at
    // once.
    unlockedFlags()[size_t(area)] = true;
    return true;
}

bool AccessLock::clearPassword(int area)
{
    return setPassword(area, QString());
}

bool AccessLock::upgradeStoredForm(int area, const QString& password)
{
    if (!isValidArea(area))
        return false;
    const QString stored = QSettings().value(settingsKey(area)).toString();
    // The password is checked here too, since this can be called without unlock(): otherwise a
    // wrong entry would become the new password. A form that is already current is left as it is.
    if (!isLegacyForm(stored) || !formMatches(stored, password))
        return false;
    return writeForm(area, saltedDigest(password, installationSalt()));
}

// Used only to check an old form, never to store one. The prefix and the UTF-8 encoding must stay
// as they are, or the stored digests no longer match.
QString AccessLock::legacyDigest(const QString& password)
{
    if (password.isEmpty())
        return {};
    const QByteArray bytes = QByteArray(legacyPrefix) + password.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString AccessLock::saltedDigest(const QString& password, const QByteArray& salt, int rounds)
{
    // Unusable input gives an empty text, which can never equal a stored form.
    if (password.isEmpty() || salt.isEmpty() || rounds < 1)
        return {};
    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                                              rounds, derivedKeyBytes);
    // None of the five parts can contain "$", so formMatches() gets them back by splitting. The
    // 32-byte key becomes 64 hex digits.
    return QStringList{formVersion, formAlgorithm, QString::number(rounds), QString::fromLatin1(salt.toHex()),
                       QString::fromLatin1(key.toHex())}
        .join(QLatin1Char('$'));
}

bool AccessLock::isLegacyForm(const QString& stored)
{
    // SHA-256 gives 32 bytes, hence 64 digits. The current form contains "$", which is not a hex
    // digit, so the two cannot be confused.
    return stored.size() == 64 && isHexText(stored);
}

bool AccessLock::formMatches(const QString& stored, const QString& password)
{
    // An empty stored text means that no password is set, and nothing matches it.
    if (password.isEmpty() || stored.isEmpty())
        return false;
    if (isLegacyForm(stored))
        return sameText(legacyDigest(password), stored);

    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 5 || parts.at(0) != formVersion || parts.at(1) != formAlgorithm)
        return false;
    bool numeric = false;
    const int rounds = parts.at(2).toInt(&numeric);
    // Everything is checked before the costly derivation starts.
    if (!numeric || rounds < 1 || rounds > maxIterations || !isHexText(parts.at(3))
        || parts.at(4).size() != derivedKeyBytes * 2 || !isHexText(parts.at(4)))
        return false;
    const QByteArray salt = QByteArray::fromHex(parts.at(3).toLatin1());
    // Salt and rounds come from the stored form, so it still matches after the default round count
    // or the installation's salt has changed. As whole texts are compared, a count written
    // "0100000" fails: it is written back as "100000".
    return sameText(saltedDigest(password, salt, rounds), stored);
}

QByteArray AccessLock::installationSalt()
{
    QSettings settings;
    const QString stored = settings.value(saltKey).toString();
    // A stored salt is reused if it has at least 32 hex digits, that is 16 bytes; anything else is
    // replaced by a new one.
    if (isHexText(stored) && stored.size() >= saltBytes * 2)
        return QByteArray::fromHex(stored.toLatin1());

    QByteArray salt(saltBytes, Qt::Uninitialized);
    // Fills whole 32-bit words, here 16 / 4 = 4, so saltBytes must stay a multiple of 4 or the
    // last bytes would remain uninitialised.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), saltBytes / sizeof(quint32));
    settings.setValue(saltKey, QString::fromLatin1(salt.toHex()));
    settings.sync();
    return salt;
}
