/*
 * Reads a property as an integer and refuses it when it lies outside the range listed for its id
 * in the shared property list.
 */
#include "facade/sorn_property_check.h"

#include "foundation/error.h"

namespace Lum {
namespace Sorn {

namespace {

struct ValueSet {
    unsigned long id;
    int lowest;
    int highest;
    int badParam;
};

const ValueSet valueSets[] = {
#define SORN_PROPERTY(name, id, get, put, bit, initial, lowest, highest, badParam) {id, lowest, highest, badParam},
#include "facade/sorn_properties.def"
};

} // namespace

int checkedProperty(Properties& properties, unsigned long id)
{
    const int value = properties(id).toInt(0);
    for (const ValueSet& set : valueSets) {
        // A badParam of 0 marks a row without a range. The loop runs on after a match, so an id on
        // several rows must satisfy each of them.
        if (set.id == id && set.badParam != 0 && (value < set.lowest || value > set.highest))
            Lum::raiseError(-6, set.badParam);
    }
    return value;
}

} // namespace Sorn
} // namespace Lum
