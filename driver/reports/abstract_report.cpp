#include "driver/reports/abstract_report.h"

#include <utility>

namespace Lum {
namespace Sorn {
namespace Reports {

AbstractReport::~AbstractReport()
{
    // A derived end() is already gone here; the base one frees the items.
    AbstractReport::end();
}

void AbstractReport::end()
{
    m_items.clear();
    m_cursor = 0;
}

AbstractReportItem* AbstractReport::next()
{
    if (m_cursor >= m_items.size())
        return nullptr;
    return m_items[m_cursor++].get();
}

void AbstractReport::add(std::unique_ptr<AbstractReportItem> item)
{
    m_items.push_back(std::move(item));
}

} // namespace Reports
} // namespace Sorn
} // namespace Lum
