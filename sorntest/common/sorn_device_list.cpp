/*
 * Keeps device wrappers in a map by id and gives each back to the library of its type on removal.
 * Both lookups go through entry, which resolves -1 to the current id and raises when nothing is
 * found.
 */
#include "sorntest/common/sorn_device_list.h"

#include "sorntest/common/qlum_sorn.h"

SornDeviceList::SornDeviceList(const QString& folder) : SornFactory(folder)
{
}

SornDeviceList::~SornDeviceList()
{
    // This must happen here: the base class destructor runs next and drops the libraries that
    // release needs.
    clear();
}

int SornDeviceList::add(int type, QLumSorn* device)
{
    if (!device)
        return -1;
    const int id = ++m_lastId;
    m_devices.insert(id, DeviceEntry{device, type});
    return id;
}

const SornDeviceList::DeviceEntry& SornDeviceList::entry(int id) const
{
    if (id == -1)
        id = m_currentId;
    const auto found = m_devices.constFind(id);
    // The sign test catches the case where -1 was asked for and no device is current yet.
    if (id < 0 || found == m_devices.constEnd())
        throw DeviceNotFoundException();
    return found.value();
}

QLumSorn* SornDeviceList::device(int id) const
{
    return entry(id).device;
}

int SornDeviceList::type(int id) const
{
    return entry(id).type;
}

void SornDeviceList::remove(int id)
{
    const auto found = m_devices.find(id);
    if (found == m_devices.end())
        return;
    // Pointer and type are copied out because erase invalidates the iterator. The entry is gone
    // before the device is freed, so the map holds no dangling pointer.
    QLumSorn* device = found.value().device;
    const int deviceType = found.value().type;
    m_devices.erase(found);
    // A wrapper made around a null driver object has nothing to free: release would raise, and from the
    // destructor that would end the process.
    if (device->isNull())
        delete device;
    else
        release(deviceType, device);
}

void SornDeviceList::setCurrent(int id)
{
    if (m_devices.contains(id))
        m_currentId = id;
}

void SornDeviceList::clear()
{
    // Each pass erases the first key, so the loop ends with an empty map.
    while (!m_devices.isEmpty())
        remove(m_devices.firstKey());
    m_currentId = -1;
    m_lastId = 0;
}

int SornDeviceList::count() const
{
    return m_devices.size();
}
