/*
 * Defines the category with info as its lowest enabled level by default.
 */
#include "ServicesLog.h"

Q_LOGGING_CATEGORY(lcServices, "ondiravox.services", QtInfoMsg)
