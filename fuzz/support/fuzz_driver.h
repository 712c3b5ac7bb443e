#pragma once

#include <memory>

#include "driver/abstract_sorn_driver.h"
#include "foundation/error.h"
#include "foundation/value.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_link.h"

namespace SornFuzz {

// A register driver of a model picked by the fuzzer's first byte (a row of the model table, so that both driver
// classes and every model's tables take part), on an open FuzzLink that answers from the same input.
class FuzzDriver {
public:
    explicit FuzzDriver(FuzzInput& input);
    ~FuzzDriver();
    FuzzDriver(const FuzzDriver&) = delete;
    FuzzDriver& operator=(const FuzzDriver&) = delete;

    Lum::Sorn::AbstractSornDriver& driver() { return *m_driver; }
    FuzzLink& link() { return *m_link; }
    Lum::Sorn::Model model() const { return m_model; }

    Properties props;

private:
    Lum::Sorn::Model m_model = 0;
    FuzzLink* m_link = nullptr;
    std::unique_ptr<Lum::Sorn::AbstractSornDriver> m_driver;
};

// Runs an operation of the driver; the errors it raises are its answers, not faults.
template <typename F> void attempt(F&& f)
{
    try {
        f();
    } catch (const Lum::Exception&) {
    }
}

} // namespace SornFuzz
