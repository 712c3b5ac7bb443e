/*
 * Builds a driver for one model around a link that answers from the fuzzer's input. The same input
 * serves both: its first byte picks the model, and the bytes after it feed the link's answers.
 */
#include "fuzz/support/fuzz_driver.h"

#include <iterator>

#include "driver/verk_drv.h"
#include "driver/verk_drv_new.h"
#include "facade/factory.h"

namespace SornFuzz {

namespace {

const Lum::Sorn::Model Models[] = {
#define SORN_MODEL(model, caption, flags, enabled, driverClass) model,
#include "facade/model_table.def"
};

} // namespace

FuzzDriver::FuzzDriver(FuzzInput& input)
{
    // The remainder keeps any byte inside the table.
    m_model = Models[input.byte() % std::size(Models)];
    // Made as the factory makes it, around a link of our own.
    const Lum::Sorn::Factory::DriverDesc* row = Lum::Sorn::Factory::find(m_model);
    m_link = new FuzzLink(input);
    if (row && row->driverClass == Lum::Sorn::Factory::ClassVerkDrvNew)
        m_driver.reset(new Lum::Sorn::Verk::VerkDrvNew(row->model, row->flags, row->tables, m_link));
    else if (row)
        m_driver.reset(new Lum::Sorn::Verk::VerkDrv(row->model, row->flags, row->tables, m_link));
    else
        m_driver.reset(new Lum::Sorn::Verk::VerkDrv(m_link));
    // Until it is open, a query without flag 2 raises -1.
    m_link->open();
}

FuzzDriver::~FuzzDriver() = default;

} // namespace SornFuzz
