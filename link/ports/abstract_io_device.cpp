/*
 * Gives ports defaults for optional operations: the request is dropped, and any result code is 0.
 */
#include "link/ports/abstract_io_device.h"

int AbstractIODevice::setTimeouts(int, int, int)
{
    return 0;
}

int AbstractIODevice::purgeIn(bool)
{
    return 0;
}

int AbstractIODevice::purgeOut(bool)
{
    return 0;
}

int AbstractIODevice::setParity(int)
{
    return 0;
}

void AbstractIODevice::setErrorHandler(Lum::AbstractErrorHandler*)
{
}

bool AbstractIODevice::isConnectionLost()
{
    // A port that keeps this default never reports a break.
    return false;
}
