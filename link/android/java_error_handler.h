#pragma once

#include <jni.h>

#include "link/ports/abstract_error_handler.h"

namespace Lum {

// The error handler of the Java binding: the host's Java object behind it is handed to Java ports that report
// errors themselves.
class JavaErrorHandler : public AbstractErrorHandler {
public:
    ~JavaErrorHandler() override = default;
    // The global reference of the host's Java error handler.
    virtual jobject javaObject() = 0;
};

} // namespace Lum
