#pragma once

// A device another component can switch on and off. Never deleted through this type.
class AbstractDeviceController {
public:
    virtual int open() = 0;
    virtual int close() = 0;
    virtual int enabled() const = 0;

protected:
    ~AbstractDeviceController() = default;
};
