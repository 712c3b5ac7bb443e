#pragma once

// The call-back interface through which the settings-dialog engine reads and writes a driver. The engine includes
// this header too, so the slot order below is the contract between the two libraries; both are built by the same
// compiler family, which lays the overloads out in declaration order.

namespace Lum {
namespace Sorn {
class ISorn;
} // namespace Sorn

namespace UnifiedDriver {

// Text results follow the caller-buffer rule: at most size - 1 characters and a terminator are written, the full
// length plus one is returned, and a null buffer only measures. Names unknown to a driver give -12.
class AbstractUnifiedDriver {
public:
    virtual Sorn::ISorn* get_BaseDriver() = 0;
    virtual int get_StatusDescription(wchar_t* buf, int size) = 0;
    virtual int get_InfoLine(wchar_t* buf, int size) = 0;
    virtual int ExecuteMethod(const wchar_t* name) = 0;
    virtual int ExecuteGetter(const wchar_t* name, int* value) = 0;
    virtual int ExecuteGetter(const wchar_t* name, double* value) = 0;
    virtual int ExecuteGetter(const wchar_t* name, wchar_t* buf, int size) = 0;
    virtual int ExecuteSetter(const wchar_t* name, int value) = 0;
    virtual int ExecuteSetter(const wchar_t* name, double value) = 0;
    virtual int ExecuteSetter(const wchar_t* name, const wchar_t* value) = 0;
    // The form's UTF-8 text, widened; a null or empty name asks for the settings form.
    virtual int GetFormData(const wchar_t* name, wchar_t* buf, int size) = 0;
    // 0 when the register answers, else the code of the step that failed.
    virtual int DoTest() = 0;

protected:
    // Not virtual, so the table starts with get_BaseDriver; the engine never deletes a driver it is handed.
    ~AbstractUnifiedDriver() = default;
};

} // namespace UnifiedDriver
} // namespace Lum
