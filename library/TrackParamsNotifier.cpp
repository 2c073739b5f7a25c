#include "TrackParamsNotifier.h"

Q_GLOBAL_STATIC(TrackParamsNotifier, notifier)

TrackParamsNotifier* TrackParamsNotifier::instance()
{
    return notifier();
}
