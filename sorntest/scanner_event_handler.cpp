/*
 * Decodes scanner bytes as UTF-8 and emits them as printable text from whichever thread calls
 * on_data_event.
 */
#include "sorntest/scanner_event_handler.h"

#include <QCoreApplication>

QString ScannerEventHandler::scannerText(const unsigned char* data, int size)
{
    // Null data or a size of zero or less is decoded with length 0 and gives empty text.
    const QString decoded = QString::fromUtf8(reinterpret_cast<const char*>(data), data && size > 0 ? size : 0);
    QString text;
    for (const QChar ch : decoded) {
        // A carriage return becomes " #0d", a space " #20", and U+0416, being above 0xFF, " #00".
        const int code = ch.unicode() <= 0xFF ? ch.unicode() : 0;
        if (code > 0x20)
            text += ch;
        else
            text += QCoreApplication::translate("ScannerEventHandler", " #%1").arg(code, 2, 16, QLatin1Char('0'));
    }
    return text;
}

int ScannerEventHandler::on_data_event(const unsigned char* data, int size)
{
    emit scannerDataEvent(scannerText(data, size));
    return 0;
}
