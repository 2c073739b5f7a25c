#pragma once

#include <QLoggingCategory>

// Diagnostics of the settings dialog, the access lock and the report
// generator: what could not be saved and why. Never carries a password.
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
