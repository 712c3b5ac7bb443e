#pragma once

// The four forms the settings-dialog engine asks for by name, and the edits that fit the "Settings" form to the
// build it runs in (Android offers neither serial line settings, device file names nor network addresses; the
// desktop builds connect without Bluetooth).

#include <string>

namespace tinyxml2 {
class XMLDocument;
}

namespace Lum {
namespace Sorn {
namespace SettingsForms {

// The stored UTF-8 text of "Settings", "ECRParams", "SearchPage" or "ServicePage" (names compared exactly); null
// for any other name.
const std::string* stored(const std::string& name);

// The stored "Settings" form with this build's edits applied, printed into out. False, and out empty, when the
// stored text does not parse.
bool prepareSettings(std::string& out);
// The same for the given form text instead of the stored one.
bool prepareSettings(const std::string& form, std::string& out);

// Each edit works on the groups of the root's first "Form" and leaves a document without them alone.
// Drops the first "TTYSuffix" parameter of each group.
void removeTTYSuffix(tinyxml2::XMLDocument& document);
// Drops every serial line, device file and network parameter, and the "SearchPage" button of "SideControls".
void onlyAndroidSettings(tinyxml2::XMLDocument& document);
// Drops "ConnectionType" and the Bluetooth switching parameters.
void removeAndroidSettings(tinyxml2::XMLDocument& document);
// Drops "ConnectionType", the Bluetooth switching parameters and "MACAddress".
void removeBluetoothSettings(tinyxml2::XMLDocument& document);

} // namespace SettingsForms
} // namespace Sorn
} // namespace Lum
