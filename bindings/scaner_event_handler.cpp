/*
 * Passes scanner data to a registered function, which another thread may replace; with none set,
 * data are dropped.
 */
#include "bindings/scaner_event_handler.h"

int ScanerEventHandler::on_data_event(const unsigned char* data, int size)
{
    // Loaded once, so the pointer tested is the one called.
    if (Func func = m_func.load(std::memory_order_acquire))
        func(data, size);
    return 0;
}

void ScanerEventHandler::setEventHandlerFunc(Func func)
{
    m_func.store(func, std::memory_order_release);
}
