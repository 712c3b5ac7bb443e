#pragma once

#include <atomic>

#include "link/protocol/abstract_scanner_event_handler.h"

// Hands the scanner data of one driver object to a plain function of the host (put_ScannerEventHandlerFunc).
class ScanerEventHandler : public Lum::AbstractScannerEventHandler {
public:
    using Func = void (*)(const unsigned char* data, int size);

    ~ScanerEventHandler() override = default;
    int on_data_event(const unsigned char* data, int size) override;
    virtual void setEventHandlerFunc(Func func);

private:
    // Read on the driver's background thread while the host may swap it.
    std::atomic<Func> m_func{nullptr};
};
