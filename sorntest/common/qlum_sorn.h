#pragma once

#include "facade/isorn.h"
#include "sorntest/common/qlum_interface.h"

// The wrapper of one driver object used everywhere in the programs.
class QLumSorn : public QLumInterface<Lum::Sorn::ISorn> {
public:
    explicit QLumSorn(Lum::Sorn::ISorn* object = nullptr) : QLumInterface(object) {}

    int bufferSize() const override { return 256; }
};
