#pragma once

#include <QString>

// The names both programs give their application object. They fix the
// settings scope and the per-user folder that holds library.db, so the
// playout program and the library manager must use exactly these.
namespace ProductIdentity {

QString name();
QString version();

// Sets the application name, the organisation name (both the product name)
// and the application version.
void apply();

}  // namespace ProductIdentity
