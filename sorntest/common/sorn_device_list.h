#pragma once

#include <QMap>

#include "sorntest/common/sorn_factory.h"

// The configured devices under ids 1, 2, 3... (not reused until clear), with the current one. Owns the wrappers
// and frees their driver objects through the libraries.
class SornDeviceList : public SornFactory {
public:
    explicit SornDeviceList(const QString& folder);
    ~SornDeviceList() override;

    // The new id; -1 for a null device, which takes no id.
    int add(int type, QLumSorn* device);
    // The wrapper or type of the id, -1 standing for the current id; DeviceNotFoundException when there is none.
    QLumSorn* device(int id = -1) const;
    int type(int id = -1) const;
    void remove(int id);
    // Only an existing id becomes current.
    void setCurrent(int id);
    void clear();
    int count() const;

private:
    struct DeviceEntry {
        QLumSorn* device;
        int type;
    };
    const DeviceEntry& entry(int id) const;

    QMap<int, DeviceEntry> m_devices;
    int m_lastId = 0;
    int m_currentId = -1;
};
