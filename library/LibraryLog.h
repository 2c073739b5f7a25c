#pragma once

#include <QLoggingCategory>

// Diagnostics of the library database: failed opens and failed statements
// go here (standard error by default), so a shared or damaged library.db
// never fails silently.
Q_DECLARE_LOGGING_CATEGORY(lcLibrary)
