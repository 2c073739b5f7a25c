/*
 * Defines the category object that the header only declares.
 */
#include "AutomationLog.h"

Q_LOGGING_CATEGORY(lcAutomation, "ondiravox.automation")
