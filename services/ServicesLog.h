#pragma once

#include <QLoggingCategory>

// Diagnostics of the services that have no log signal of their own (the
// credential store). Never carries a secret.
Q_DECLARE_LOGGING_CATEGORY(lcServices)
