/*
 * Stores the UTF-8 bytes in the exception itself, because what() returns a bare pointer that must
 * outlive the call.
 */
#include "sorntest/common/exception.h"

#include <QCoreApplication>

const char* Exception::what() const noexcept
{
    m_cache = m_message.toUtf8();
    return m_cache.constData();
}

DeviceNotFoundException::DeviceNotFoundException()
    : Exception(QCoreApplication::translate("DeviceNotFoundException", "Несуществующее устройство"))
{
}
