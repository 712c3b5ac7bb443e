#pragma once

// The fixed texts behind the error records. Each lookup gives nullptr for a code without a row.
namespace Lum::ErrorTexts {

inline constexpr const wchar_t* noDescription = L"Описание ошибки недоступно";
inline constexpr const wchar_t* noParamError = L"Ошибок в параметрах нет";

const wchar_t* general(int code);    // 0 to -25 and -199
const wchar_t* sorn(int code);       // the register, -4105 to -3800
const wchar_t* sornParam(int param); // refused properties and settings of the register driver
const wchar_t* scale(int code);      // -2816 to -2700
const wchar_t* scaleLP(int code);    // -2099 to -2001
const wchar_t* tiklib(int code);     // -6107 to -6001
const wchar_t* payCard(int code);    // -12302 to -10001

} // namespace Lum::ErrorTexts
