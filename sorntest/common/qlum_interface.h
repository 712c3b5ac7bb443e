#pragma once

#include <QCoreApplication>
#include <QDate>
#include <QString>
#include <QTime>

#include <string>
#include <vector>

#include "sorntest/common/exception.h"

// A driver object of interface I seen through Qt types; a failed call becomes an Exception with the driver's own
// error text. The object is not owned: copies share it and none frees it. Without an object every call raises
// DeviceNotFoundException.
template <class I> class QLumInterface {
public:
    using TextGetter = int (I::*)(wchar_t*, int);
    using TextSetter = int (I::*)(const wchar_t*);
    using TripleGetter = int (I::*)(int*, int*, int*);
    using TripleSetter = int (I::*)(int, int, int);

    explicit QLumInterface(I* object = nullptr) : m_object(object) {}
    virtual ~QLumInterface() = default;
    QLumInterface(const QLumInterface&) = default;
    QLumInterface& operator=(const QLumInterface&) = default;

    // The first buffer length of text getters.
    virtual int bufferSize() const { return 1024; }

    bool isNull() const { return m_object == nullptr; }

    I* iface() const
    {
        if (!m_object)
            throw DeviceNotFoundException();
        return m_object;
    }

    // rc unless it failed with a result code: then "[code] text", with " (bad parameter text)" when there is one.
    int checkResult(int rc) const
    {
        I* object = iface();
        if (rc >= 0)
            return rc;
        int code = 0;
        object->get_ResultCode(&code);
        if (code == 0)
            return rc;
        QString message =
            QCoreApplication::translate("QLumInterface", "[%1] %2").arg(code).arg(getString(&I::get_ResultDescription));
        int badParam = 0;
        object->get_BadParam(&badParam);
        if (badParam != 0) {
            const QString parameter = getString(&I::get_BadParamDescription);
            if (!parameter.isEmpty())
                message = QCoreApplication::translate("QLumInterface", "%1 (%2)").arg(message, parameter);
        }
        throw Exception(message);
    }

    // The getter's result counts the terminator; a longer text than the first buffer is asked for again.
    QString getString(TextGetter getter) const
    {
        I* object = iface();
        const int size = bufferSize() < 1 ? 0 : bufferSize();
        std::vector<wchar_t> buffer(static_cast<std::size_t>(size) + 1, L'\0');
        const int length = (object->*getter)(buffer.data(), size);
        if (length <= 0)
            return QString();
        if (length > size) {
            buffer.assign(static_cast<std::size_t>(length) + 1, L'\0');
            (object->*getter)(buffer.data(), length + 1);
        }
        return QString::fromWCharArray(buffer.data());
    }

    void setString(TextSetter setter, const QString& text) const
    {
        I* object = iface();
        const std::wstring value = text.toStdWString();
        checkResult((object->*setter)(value.c_str()));
    }

    void setDeviceSingleSetting(const QString& name, const QString& value) const
    {
        I* object = iface();
        const std::wstring wideName = name.toStdWString();
        const std::wstring wideValue = value.toStdWString();
        checkResult(object->put_DeviceSingleSetting(wideName.c_str(), wideValue.c_str()));
    }

    QDate getDate(TripleGetter getter) const
    {
        I* object = iface();
        int day = 0, month = 0, year = 0;
        (object->*getter)(&day, &month, &year);
        return QDate(year, month, day);
    }

    QTime getTime(TripleGetter getter) const
    {
        I* object = iface();
        int hour = 0, minute = 0, second = 0;
        (object->*getter)(&hour, &minute, &second);
        return QTime(hour, minute, second, 0);
    }

    void setDate(TripleSetter setter, const QDate& date) const
    {
        I* object = iface();
        checkResult((object->*setter)(date.day(), date.month(), date.year()));
    }

    void setTime(TripleSetter setter, const QTime& time) const
    {
        I* object = iface();
        checkResult((object->*setter)(time.hour(), time.minute(), time.second()));
    }

private:
    I* m_object;
};
