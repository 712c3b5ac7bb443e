#include "facade/sorn.h"
#include "facade/sorn_log_text.h"
#include "facade/sorn_property_ids.h"

namespace Lum {
namespace Sorn {

namespace {

const int TestModeBit = 0x1;
// Set while the receipt sum check is off.
const int CheckSummOffBit = 0x2;

// ReceiptFontHeight as the register takes it: 1 double height, 2 single height.
const int DoubleHeight = 1;
const int SingleHeight = 2;

// Changes one bit of the mode word and keeps the others, which the receipt operations use too.
void setModeBit(Properties& properties, int bit, bool set)
{
    Value& word = properties(PropertyId::ModeWord);
    const int value = word.toInt(0);
    word = set ? (value | bit) : (value & ~bit);
}

} // namespace

int Sorn::put_TestMode(int value)
{
    return setter(__func__, argText(value), [&] {
        setModeBit(properties, TestModeBit, value != 0);
        return 0;
    });
}

int Sorn::put_EnableCheckSumm(int value)
{
    return setter(__func__, argText(value), [&] {
        setModeBit(properties, CheckSummOffBit, value == 0);
        return 0;
    });
}

int Sorn::put_FontDblHeight(int value)
{
    return setter(__func__, argText(value), [&] {
        properties(PropertyId::ReceiptFontHeight) = value != 0 ? DoubleHeight : SingleHeight;
        return 0;
    });
}

int Sorn::get_FontDblHeight(int* value)
{
    return getter(__func__, [&] {
        if (value)
            *value = properties(PropertyId::ReceiptFontHeight).toInt(0) == DoubleHeight ? 1 : 0;
        return 0;
    });
}

} // namespace Sorn
} // namespace Lum
