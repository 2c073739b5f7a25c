#pragma once

#include <QLoggingCategory>

// Diagnostics of the automation classes that have no log signal of their own:
// failed writes of the event store, a damaged store kept aside, a rejected
// import. They go to standard error by default, so nothing fails silently.
Q_DECLARE_LOGGING_CATEGORY(lcAutomation)
