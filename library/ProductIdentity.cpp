/*
 * Gives the Qt application object a fixed name, used as the organisation name too, and a version,
 * both from string literals.
 */
#include "ProductIdentity.h"

#include <QCoreApplication>

namespace ProductIdentity {

QString name()
{
    return QStringLiteral("Ondiravox");
}

QString version()
{
    return QStringLiteral("1.0.0");
}

void apply()
{
    QCoreApplication::setApplicationName(name());
    QCoreApplication::setOrganizationName(name());
    QCoreApplication::setApplicationVersion(version());
}

}  // namespace ProductIdentity
