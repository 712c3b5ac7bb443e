#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A failure with a text for the person: the driver's error text, or one of the programs' own.
class Exception : public std::exception {
public:
    explicit Exception(const QString& message) : m_message(message) {}

    const QString& message() const { return m_message; }
    // The message as UTF-8, valid while the exception lives.
    const char* what() const noexcept override;

private:
    QString m_message;
    mutable QByteArray m_cache;
};

// No device under an id, no current device, or a wrapper without a driver object.
class DeviceNotFoundException : public Exception {
public:
    DeviceNotFoundException();
};
