/*
 * Defines the category behind lcLibrary, which log filter rules address as "ondiravox.library".
 */
#include "LibraryLog.h"

Q_LOGGING_CATEGORY(lcLibrary, "ondiravox.library")
