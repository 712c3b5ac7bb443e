#pragma once

namespace Lum {

// The host's receiver of asynchronous errors. The device link only ever calls onErrorOccurred(-21) and ignores
// its result; the handler stays the host's and must outlive its registration.
class AbstractErrorHandler {
public:
    virtual ~AbstractErrorHandler() = default;
    virtual int showWarning(const wchar_t* title, const wchar_t* text) = 0;
    virtual int onErrorOccurred(int code) = 0;
};

} // namespace Lum
