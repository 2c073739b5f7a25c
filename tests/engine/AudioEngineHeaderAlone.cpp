// Built, never run: the engine's header must compile as the first and only
// include, whatever its users happen to include before it.
#include "AudioEngine.h"
