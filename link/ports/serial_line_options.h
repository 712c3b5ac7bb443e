#pragma once

#include <termios.h>

// The terminal flags of the serial port's line parameters, apart from the device so they can be checked whole:
// a pseudo-terminal keeps neither the character size nor the parity enable bit it is given.
namespace SerialLineOptions {

// 0 or any other value: none; 1 odd; 2 even.
void applyParity(termios& t, int parity);
// Speed, character size, parity, stop bits, raw mode and flow control.
void applyAll(termios& t, int baudRate, int dataBits, int parity, int stopBits, int flowControl);
// The bits per second the line runs at for a baud rate setting (115200 for a rate it does not offer).
int lineSpeed(int baudRate);
// The bits a byte takes on the line: the start bit, the data bits, the parity bit if any and the stop bits, as the
// serial port sets them from its settings.
int bitsPerByte(int dataBits, int parity, int stopBits);

} // namespace SerialLineOptions
