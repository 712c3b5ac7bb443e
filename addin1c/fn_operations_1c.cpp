// The register's registration data: GetDataKKT reads them into 1C's KKT parameter table, OperationFN writes such a
// table into the register and registers it with its fiscal storage, changes the registration or closes the storage.
#include <cstdio>
#include <string>

#include <tinyxml2.h>

#include "addin1c/fiscal_helpers_1c.h"
#include "addin1c/sorn1c.h"
#include "addin1c/sorn_library.h"
#include "addin1c/values_1c.h"
#include "foundation/encodings.h"
#include "foundation/error.h"
#include "foundation/log.h"
#include "foundation/string_utils.h"
#include "foundation/text_conversions.h"

namespace {

using Lum::RegularErrorException;
using Lum::Utils::safeAttribute;
using Lum::Utils::Encodings::ENC_UTF8;

// Tag values and settings arrive as wide text, while tinyxml2 stores its attributes as UTF-8
// bytes.
std::string narrow(const std::wstring& text)
{
    return Lum::Utils::Encodings::to_char(text, ENC_UTF8);
}

// How GetDataKKT turns a tag's text into its attribute.
enum class Form {
    Trimmed, // text without the spaces at both ends
    AsRead,  // text as the register gave it
    Boolean, // "true" for "1", else "false"
    List,    // the set bits 0 to 7 of the number, as "0,2"
};

// One row of a read: the tag is asked for by number and type, and form decides how the answer
// becomes the attribute's text.
struct ReadTag {
    const char* attribute;
    int number;
    Lum::Sorn::FiscalPropertyType type;
    Form form;
};

using Lum::Sorn::FiscalPropertyByte;
using Lum::Sorn::FiscalPropertyText;

// The tags GetDataKKT reads after the register's own data, in the order of the table; the site comes between
// OFDVATIN and SenderEmail.
const ReadTag ownerTags[] = {
    {"OrganizationName", 1048, FiscalPropertyText, Form::Trimmed},
    {"VATIN", 1018, FiscalPropertyText, Form::Trimmed},
    {"AddressSettle", 1009, FiscalPropertyText, Form::Trimmed},
    {"PlaceSettle", 1187, FiscalPropertyText, Form::Trimmed},
    {"TaxVariant", 1062, FiscalPropertyByte, Form::List},
    {"OfflineMode", 1002, FiscalPropertyByte, Form::Boolean},
    {"DataEncryption", 1056, FiscalPropertyByte, Form::AsRead},
    {"ServiceSign", 1109, FiscalPropertyByte, Form::Boolean},
    {"SaleExcisableGoods", 1207, FiscalPropertyByte, Form::Boolean},
    {"SignOfGambling", 1193, FiscalPropertyByte, Form::Boolean},
    {"SignOfLottery", 1126, FiscalPropertyByte, Form::Boolean},
    {"SignOfAgent", 1057, FiscalPropertyByte, Form::List},
    {"BSOSing", 1110, FiscalPropertyByte, Form::Boolean},
    {"CalcOnlineSign", 1108, FiscalPropertyByte, Form::Boolean},
    {"PrinterAutomatic", 1221, FiscalPropertyByte, Form::Boolean},
    {"AutomaticMode", 1001, FiscalPropertyByte, Form::Boolean},
    {"AutomaticNumber", 1036, FiscalPropertyText, Form::AsRead},
    {"OFDOrganizationName", 1046, FiscalPropertyText, Form::Trimmed},
    {"OFDVATIN", 1017, FiscalPropertyText, Form::Trimmed},
};
const ReadTag senderEmailTag = {"SenderEmail", 1117, FiscalPropertyText, Form::Trimmed};

// Turns a tag's wide text into the UTF-8 text of its attribute. Trimmed, Boolean and List return
// from inside the switch; AsRead leaves it and reaches the plain conversion at the end.
std::string attributeText(const std::wstring& value, Form form)
{
    switch (form) {
    case Form::Trimmed:
        return narrow(Lum::Utils::String::trim(value, true, true, L" "));
    case Form::Boolean:
        // Only the exact text "1" counts as set; "0", an empty text or "01" all become "false".
        return value == L"1" ? "true" : "false";
    case Form::List: {
        const unsigned mask = Lum::Utils::String::fromWString<unsigned>(value);
        std::string list;
        // Bits are taken from the lowest up, so the list comes out ascending. For "5" bits 0 and 2
        // are set, the loop builds "0,2," and the last comma is then cut off, giving "0,2". Bits
        // from 8 up are ignored.
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((mask & (1U << bit)) != 0)
                list += std::to_string(bit) + ",";
        }
        // A mask of 0 leaves the list empty, and pop_back on an empty string is undefined
        // behaviour.
        if (!list.empty())
            list.pop_back();
        return list;
    }
    case Form::AsRead:
        break;
    }
    return narrow(value);
}

// The comparison is exact and case-sensitive: "True" and "1" read as false, as does the empty
// fallback.
bool isTrue(const tinyxml2::XMLElement* parameters, const char* attribute)
{
    return safeAttribute(parameters, attribute, "") == "true";
}

// The operating-mode flags OperationFN writes as "1" or "0"; for the three that may be refused the register's
// refusal counts only when the flag is set.
struct ModeFlag {
    const char* attribute;
    int number;
    // When true, error -3841 is passed over if the flag was being written as "0".
    bool refusableWhenClear;
};

// The loop in registerFiscalStorage writes these in table order. The attribute names are the ones
// GetDataKKT produces, so a table it read can be written back.
const ModeFlag modeFlags[] = {
    {"OfflineMode", 1002, false},       {"DataEncryption", 1056, false}, {"ServiceSign", 1109, false},
    {"SaleExcisableGoods", 1207, true}, {"SignOfGambling", 1193, true},  {"SignOfLottery", 1126, true},
    {"BSOSing", 1110, false},           {"CalcOnlineSign", 1108, false}, {"PrinterAutomatic", 1221, false},
    {"AutomaticMode", 1001, false},
};

// The groups of tags a reason code for the change of registration writes.
struct Groups {
    // Tags 1037 and 1018.
    bool numberAndOwnerInn = false;
    // Tags 1048, 1009, 1187 and 1062.
    bool ownerAndTaxSystems = false;
    // The tags of modeFlags, then 1036 in automatic mode, 1057, 1117 and the site in 1060.
    bool modesAndSite = false;
    // Tags 1017 and 1046.
    bool dataOperator = false;
};

// Reasons 0 and 1 select every group. Reason 2 selects the modes and the data operator, 3 only the
// owner and tax systems, 4 only the modes. Any other number selects no group, so of the tags only
// the version and the reason code itself are written before the registration.
Groups groupsOf(int reason)
{
    Groups groups;
    groups.numberAndOwnerInn = reason == 0 || reason == 1;
    groups.ownerAndTaxSystems = reason == 0 || reason == 1 || reason == 3;
    groups.modesAndSite = reason == 0 || reason == 1 || reason == 2 || reason == 4;
    groups.dataOperator = reason == 0 || reason == 1 || reason == 2;
    return groups;
}

} // namespace

namespace Lum {
namespace Sorn {

// Builds the table as one Parameters element and hands it back as XML text in params[1]. The
// serial number and fiscal state are read outside guarded, so an error there leaves the method
// before params[1] is set; the other reads are wrapped in guarded one by one.
void Sorn1C::GetDataKKT(tVariant* result, tVariant* params)
{
    shiftMethodBlock(result, [&] {
        void* handle = shiftDevice(params[0], true);
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        document.InsertEndChild(document.NewDeclaration());
        // The document owns the element's memory from this point, although it is linked in only at
        // the end, so an exception on the way needs no cleanup here.
        tinyxml2::XMLElement* parameters = document.NewElement("Parameters");
        auto readTag = [&](const ReadTag& tag) {
            guarded([&] {
                // The value is read and converted before the attribute is set: if the read throws,
                // the attribute is absent from the table, not present and empty.
                const std::wstring value = readFiscalProperty(handle, tag.number, tag.type);
                parameters->SetAttribute(tag.attribute, attributeText(value, tag.form).c_str());
            });
        };

        readTag({"KKTNumber", 1037, FiscalPropertyText, Form::Trimmed});

        // Register reads go in three steps: choose the number, let GetRegister fetch it, then take
        // the fields from the getters. A getter called before GetRegister would not show the
        // chosen register.
        checkResult(handle, lib().put_RegisterNumber(handle, 22));
        checkResult(handle, lib().GetRegister(handle));
        parameters->SetAttribute("KKTSerialNumber", narrow(lib().get_SerialNumber(handle)).c_str());
        checkResult(handle, lib().GetCurrentStatus(handle));
        parameters->SetAttribute("Fiscal", lib().get_Fiscal(handle) != 0 ? "true" : "false");

        // A register that cannot tell its format versions has the first one.
        std::string ffdFN = ffdString(100);
        // Both versions get their fallback before the guarded block because the attributes are set
        // after it, however far the block came.
        std::string ffdKKT = ffdFN;
        guarded([&] {
            checkResult(handle, lib().put_RegisterNumber(handle, 54));
            checkResult(handle, lib().GetRegister(handle));
            ffdFN = ffdString(lib().get_FNFfdVersion(handle));
            ffdKKT = ffdString(lib().get_DeviceFfdVersion(handle));
        });
        parameters->SetAttribute("FFDVersionFN", ffdFN.c_str());
        parameters->SetAttribute("FFDVersionKKT", ffdKKT.c_str());

        guarded([&] {
            checkResult(handle, lib().put_TimeoutENQ(handle, 1000));
            parameters->SetAttribute("FNSerialNumber", fnSerialNumber(queryFNStatus(handle)).c_str());
        });

        // The date, time and document number come from one fetch of register 48. The attributes
        // are set last, so an error in get_Date or get_Time leaves out both DocumentNumber and
        // DateTime, never just one.
        guarded([&] {
            checkResult(handle, lib().put_RegisterNumber(handle, 48));
            checkResult(handle, lib().GetRegister(handle));
            int day = 0;
            int month = 0;
            int year = 0;
            int hour = 0;
            int minute = 0;
            int second = 0;
            checkResult(handle, lib().get_Date(handle, &day, &month, &year));
            checkResult(handle, lib().get_Time(handle, &hour, &minute, &second));
            const int number = lib().get_DocNumber(handle);
            char moment[64];
            // Day 7, month 3, year 2019 at 9:05:00 gives "2019-03-07T09:05:00". The year is only
            // padded with zeros, no century is added. That text takes 19 characters; snprintf
            // would cut a longer one at the buffer's end.
            std::snprintf(moment, sizeof(moment), "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute,
                          second);
            parameters->SetAttribute("DocumentNumber", std::to_string(number).c_str());
            parameters->SetAttribute("DateTime", moment);
        });

        // tinyxml2 appends new attributes at the end, so the order of these calls is the order of
        // the attributes in the XML.
        for (const ReadTag& tag : ownerTags)
            readTag(tag);
        // Unlike the tags, the site can appear as an empty attribute: getAddressSiteInspections
        // returns an empty text when neither the tag nor the caption gives one.
        guarded([&] { parameters->SetAttribute("FNSWebSite", narrow(getAddressSiteInspections(handle)).c_str()); });
        readTag(senderEmailTag);

        // The element goes in after the declaration, which XML requires to come first.
        document.InsertEndChild(parameters);
        tinyxml2::XMLPrinter printer;
        document.Print(&printer);
        const std::wstring table = Utils::Encodings::to_wchar(printer.CStr(), ENC_UTF8);
        params[1] = text(table);
        log()->write_log(2, L"ТаблицаПараметровККТ - [%ls]", table.c_str());
    });
}

// Types 1 and 2 both go to registerFiscalStorage, which tells them apart by the reason code; type
// 3 closes the storage. Any other number runs neither branch.
void Sorn1C::OperationFN(tVariant* result, tVariant* params)
{
    shiftMethodBlock(result, [&] {
        void* handle = shiftDevice(params[0]);
        const int type = Utils::getInt(params[1]);
        log()->write_log(2, L"ТипОперации - [%d]", type);
        const std::wstring data = Utils::getString(params[2]);
        log()->write_log(2, L"ПараметрыФискализации - [%ls]", data.c_str());

        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        parseDocument(document, data);
        const tinyxml2::XMLElement* parameters = document.FirstChildElement("Parameters");
        if (type == 1 || type == 2) {
            registerFiscalStorage(handle, type, parameters);
        } else if (type == 3) {
            // Mode 6 has to be entered before the archive can be closed. Each step is checked, so
            // a refused mode change stops the sequence before EKLZCloseArchive is sent.
            checkResult(handle, lib().put_Mode(handle, 6));
            checkResult(handle, lib().SetMode(handle));
            checkResult(handle, lib().EKLZCloseArchive(handle));
            checkResult(handle, lib().ResetMode(handle));
        }
    });
}

// Writes the format version, the reason code and the groups of tags chosen by that code, then has
// the register register itself with them. Errors not passed over below leave the method, so
// EKLZActivate is reached only after the selected tags were accepted or their refusal was
// tolerated.
void Sorn1C::registerFiscalStorage(void* handle, int type, const tinyxml2::XMLElement* parameters)
{
    // Type 1 ignores ReasonCode and uses 0, which selects every group. Type 2 takes the code from
    // the table, with "0" as the fallback. With type 2 and ReasonCode "3", only the owner's name,
    // address, place and tax systems are written.
    const int reason = type == 1 ? 0 : Utils::String::fromString<int>(safeAttribute(parameters, "ReasonCode", "0"));
    const Groups groups = groupsOf(reason);
    auto attribute = [&](const char* name) { return safeAttribute(parameters, name, ""); };

    cashierStep(handle, parameters);
    // Every regular error of the tag write leads to the setting, whatever its code. An error of
    // the setting itself is not caught here and ends the registration.
    try {
        writeFiscalProperty(handle, 1209, FiscalPropertyByte, std::string("2"));
    } catch (const RegularErrorException&) {
        // A register that takes no format version tag keeps the version among its own settings.
        checkResult(handle, lib().put_Mode(handle, 4));
        checkResult(handle, lib().SetMode(handle));
        checkResult(handle, lib().put_ValuePurpose(handle, 378));
        checkResult(handle, lib().put_Value(handle, 0));
        checkResult(handle, lib().SetValue(handle));
    }
    writeFiscalProperty(handle, 1101, FiscalPropertyByte, std::to_string(reason));

    if (groups.numberAndOwnerInn) {
        writeFiscalProperty(handle, 1037, FiscalPropertyText, prepareRNM(attribute("KKTNumber")));
        writeFiscalProperty(handle, 1018, FiscalPropertyText, prepareINN(attribute("VATIN")));
    }
    if (groups.ownerAndTaxSystems) {
        writeFiscalProperty(handle, 1048, FiscalPropertyText, attribute("OrganizationName"));
        writeFiscalProperty(handle, 1009, FiscalPropertyText, attribute("AddressSettle"));
        writeFiscalProperty(handle, 1187, FiscalPropertyText, attribute("PlaceSettle"));
        writeFiscalProperty(handle, 1062, FiscalPropertyByte, vatFrom1C(attribute("TaxVariant")));
    }
    if (groups.modesAndSite) {
        // With SignOfLottery clear, a refusal with -3841 is passed over and the loop goes on to
        // the next flag. With it set, or with any other error code, the error is rethrown.
        // OfflineMode has no such tolerance, so its refusal ends the registration even when it is
        // clear.
        for (const ModeFlag& flag : modeFlags) {
            const bool set = isTrue(parameters, flag.attribute);
            try {
                writeFiscalProperty(handle, flag.number, FiscalPropertyByte, std::string(set ? "1" : "0"));
            } catch (const RegularErrorException& e) {
                // A register that does not know the sign may go without it while the sign is not claimed.
                if (!flag.refusableWhenClear || set || e.code() != -3841)
                    throw;
            }
        }
        // The automatic device's number is written only together with the mode it belongs to;
        // otherwise tag 1036 is left alone.
        if (isTrue(parameters, "AutomaticMode"))
            writeFiscalProperty(handle, 1036, FiscalPropertyText, attribute("AutomaticNumber"));
        writeFiscalProperty(handle, 1057, FiscalPropertyByte, agentFrom1C(attribute("SignOfAgent")));
        writeFiscalProperty(handle, 1117, FiscalPropertyText, attribute("SenderEmail"));
        // Kept in a variable because both the tag and the caption fallback need it.
        const std::string site = attribute("FNSWebSite");
        try {
            writeFiscalProperty(handle, 1060, FiscalPropertyText, site);
        } catch (const RegularErrorException&) {
            // Registers that take no site tag keep the address among their captions.
            checkResult(handle, lib().put_Mode(handle, 4));
            checkResult(handle, lib().SetMode(handle));
            checkResult(handle, lib().put_CaptionPurpose(handle, 296));
            // The caption call takes wide text, whereas writeFiscalProperty above was given the
            // UTF-8 text. getAddressSiteInspections reads the site back from this same caption,
            // 296.
            checkResult(handle, lib().put_Caption(handle, Utils::Encodings::to_wchar(site, ENC_UTF8)));
            checkResult(handle, lib().SetCaption(handle));
        }
    }
    if (groups.dataOperator) {
        writeFiscalProperty(handle, 1017, FiscalPropertyText, prepareINN(attribute("OFDVATIN")));
        writeFiscalProperty(handle, 1046, FiscalPropertyText, attribute("OFDOrganizationName"));
    }

    // In mode 6 the register registers (or re-registers) with the tags written above and prints its report.
    checkResult(handle, lib().put_Mode(handle, 6));
    checkResult(handle, lib().SetMode(handle));
    checkResult(handle, lib().EKLZActivate(handle));
    checkResult(handle, lib().ResetMode(handle));
}

} // namespace Sorn
} // namespace Lum
