#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "foundation/value.h"

namespace Lum {
namespace Sorn {
namespace Reports {

// One item of a report read from the register; it writes itself into the property bag.
class AbstractReportItem {
public:
    virtual ~AbstractReportItem() = default;
    virtual void toProperties(Properties& p) = 0;
};

// A report read completely by begin() and handed out item by item. Owns its items.
class AbstractReport {
public:
    AbstractReport() = default;
    AbstractReport(const AbstractReport&) = delete;
    AbstractReport& operator=(const AbstractReport&) = delete;
    // Runs end() and frees the list.
    virtual ~AbstractReport();

    // Reads the whole report and fills the list, cursor at the first item.
    virtual void begin(Properties& p) = 0;
    // Destroys the items; next() then gives null.
    virtual void end();
    // The item at the cursor, the cursor moving on; null at the end. The report keeps the item.
    virtual AbstractReportItem* next();

protected:
    void add(std::unique_ptr<AbstractReportItem> item);
    void rewind() { m_cursor = 0; }

private:
    std::vector<std::unique_ptr<AbstractReportItem>> m_items;
    std::size_t m_cursor = 0;
};

} // namespace Reports
} // namespace Sorn
} // namespace Lum
