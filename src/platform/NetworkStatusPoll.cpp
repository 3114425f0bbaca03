/*
 * Puts the quiet interval into the environment; even an empty existing value stays.
 */
#include "platform/NetworkStatusPoll.h"

#include <QtGlobal>

void NetworkStatusPoll::quiet()
{
    if (!qEnvironmentVariableIsSet(variable()))
        qputenv(variable(), quietInterval());
}
