#pragma once

#include <QObject>
#include <QString>

#include "link/protocol/abstract_scanner_event_handler.h"

// Turns each block of scanner bytes the driver delivers on its own thread into one line of text; the signal is
// queued to the window's thread.
class ScannerEventHandler : public QObject, public Lum::AbstractScannerEventHandler {
    Q_OBJECT
public:
    ScannerEventHandler() = default;
    ~ScannerEventHandler() override = default;

    int on_data_event(const unsigned char* data, int size) override;

    // Control characters and what lies outside Latin-1 become " #hh" with the Latin-1 code (0 for the latter).
    static QString scannerText(const unsigned char* data, int size);

signals:
    void scannerDataEvent(const QString& text);
};
