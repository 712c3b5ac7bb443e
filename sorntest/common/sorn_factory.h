#pragma once

#include <QString>

#include <memory>

#include "facade/isorn.h"
#include "sorntest/common/klv_library.h"

class QLumSorn;

// The driver libraries of one folder and the driver objects made through them. Loads only by absolute path from
// that folder, so no library of the same name elsewhere on the search path is ever picked up.
// Device types: 0 the cash register, served by the library "sorn"; 1 the receipt printer, served by "tiklib".
class SornFactory {
public:
    // Loads both libraries from the folder when a Qt application object exists; otherwise holds none.
    explicit SornFactory(const QString& folder);
    virtual ~SornFactory();
    SornFactory(const SornFactory&) = delete;
    SornFactory& operator=(const SornFactory&) = delete;

    bool isLoaded(int type) const;
    QString errorString(int type) const;
    // Takes the file as the type's library when the type has none usable; true when it is usable then.
    bool useLibrary(int type, const QString& file);
    // A new wrapper around a new driver object (possibly null); null when the type has no usable library.
    QLumSorn* create(int type);
    // Frees the driver object through its library, deletes the wrapper and nulls the pointer; raises
    // DeviceNotFoundException, freeing nothing, when the wrapper holds no driver object.
    void release(int type, QLumSorn*& device);

private:
    KLVLibrary<Lum::Sorn::ISorn>* library(int type) const;

    std::unique_ptr<KLVLibrary<Lum::Sorn::ISorn>> m_register;
    std::unique_ptr<KLVLibrary<Lum::Sorn::ISorn>> m_printer;
};
