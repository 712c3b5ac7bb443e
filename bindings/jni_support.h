#pragma once

#include <jni.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "facade/isorn.h"
#include "link/android/android_bridge.h"

// What every native of the Java binding shares: the handle, the null-handle answer and the text getter.
namespace JniBinding {

// Each family's answer to the null handle; a native gives the same when a C++ exception escapes its member.
constexpr jint UnidentifiedError = -199;
constexpr jint RefusedSetter = -1;
constexpr jint EmptySetter = 0;

inline Lum::Sorn::ISorn* objectOf(jlong handle)
{
    return reinterpret_cast<Lum::Sorn::ISorn*>(static_cast<std::intptr_t>(handle));
}

inline jlong handleOf(const void* address)
{
    return static_cast<jlong>(reinterpret_cast<std::intptr_t>(address));
}

// Runs body on the handle's object; no C++ exception may reach the JVM.
template <typename R, typename Body> R call(jlong handle, R nullResult, Body&& body) noexcept
{
    if (handle == 0)
        return nullResult;
    try {
        return body(objectOf(handle));
    } catch (...) {
        return nullResult;
    }
}

// A text member asked twice, first for its length plus one; a failed measure (below 1) gives the empty String
// without a second call, since no buffer can be sized from it.
template <typename Get> jstring textOf(Get&& get)
{
    const int measured = get(static_cast<wchar_t*>(nullptr), 0);
    if (measured < 1)
        return ws2js(L"");
    std::vector<wchar_t> buffer(static_cast<std::size_t>(measured) + 2, L'\0');
    get(buffer.data(), measured < INT_MAX ? measured + 1 : measured);
    return ws2js(buffer.data());
}

} // namespace JniBinding
