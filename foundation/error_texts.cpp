#include "foundation/error_texts.h"

#include <cstddef>

namespace Lum::ErrorTexts {

namespace {

struct CodeText {
    int code;
    const wchar_t* text;
};

#define ERROR_TEXT(code, text) {code, text},

const CodeText generalTable[] = {
#include "foundation/error_texts_general.def"
};

const CodeText sornTable[] = {
#include "foundation/error_texts_sorn.def"
};

const CodeText scaleTable[] = {
#include "foundation/error_texts_scale.def"
};

const CodeText scaleLPTable[] = {
#include "foundation/error_texts_scale_lp.def"
};

const CodeText tiklibTable[] = {
#include "foundation/error_texts_tiklib.def"
};

const CodeText payCardTable[] = {
#include "foundation/error_texts_pay_card.def"
};

#undef ERROR_TEXT

// Every parameter text names the refused property after the same lead-in, trailing space included.
#define PARAM_NAME(code, name) {code, L"Ошибка в свойстве " name},

const CodeText sornParamTable[] = {
#include "foundation/error_texts_sorn_param.def"
};

#undef PARAM_NAME

// The tables are short and only read when an error is shown, so a linear search does.
template <std::size_t N> const wchar_t* find(const CodeText (&table)[N], int code)
{
    for (const CodeText& row : table) {
        if (row.code == code) {
            return row.text;
        }
    }
    return nullptr;
}

} // namespace

const wchar_t* general(int code)
{
    return find(generalTable, code);
}

const wchar_t* sorn(int code)
{
    return find(sornTable, code);
}

const wchar_t* sornParam(int param)
{
    return find(sornParamTable, param);
}

const wchar_t* scale(int code)
{
    return find(scaleTable, code);
}

const wchar_t* scaleLP(int code)
{
    return find(scaleLPTable, code);
}

const wchar_t* tiklib(int code)
{
    return find(tiklibTable, code);
}

const wchar_t* payCard(int code)
{
    return find(payCardTable, code);
}

} // namespace Lum::ErrorTexts
