#include "Voiceovers.h"

#include <QSettings>

namespace {
const QString enabledKey = QStringLiteral("voiceovers/enabled");
}

bool Voiceovers::isEnabled()
{
    return QSettings().value(enabledKey, true).toBool();
}

void Voiceovers::setEnabled(bool on)
{
    QSettings().setValue(enabledKey, on);
}
