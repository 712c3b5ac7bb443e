#pragma once

#include <string>

namespace Lum {
namespace Sorn {

// The argument part of a member's entry line, as the member's type prints it.
std::wstring argText(int value);
std::wstring argText(double value);
std::wstring argText(const void* value);
// A null text prints as empty.
std::wstring argText(const wchar_t* value);
std::wstring timeText(int hour, int minute, int second);
std::wstring dateText(int day, int month, int year);

// The value as a log line may show it under that name (secrets masked, see Lum::Utils::isSecretName).
std::wstring shownValue(const std::wstring& name, const std::wstring& value);

} // namespace Sorn
} // namespace Lum
