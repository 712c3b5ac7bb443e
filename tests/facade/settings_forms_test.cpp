// The four forms served to the settings-dialog engine and the edits that fit the settings form to a build, read
// back as XML.

#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "facade/settings_forms.h"

namespace {

namespace Forms = Lum::Sorn::SettingsForms;
using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// An element as the engine sees it: its tag, its attributes in any order and its text.
struct Node {
    std::string tag;
    std::map<std::string, std::string> attributes;
    // Empty when the element holds no text of its own. In the actions part this carries the names
    // a list runs or the value a condition compares with.
    std::string text;

    // Equality is exact: an attribute too many, one missing or a different space in the text makes
    // two nodes differ. Child elements are not part of a node, so they have to be compared by a
    // call of their own.
    bool operator==(const Node& other) const
    {
        return tag == other.tag && attributes == other.attributes && text == other.text;
    }
};

// GoogleTest finds this operator through the namespace of Node and uses it to show nodes when a
// comparison fails. Attributes come out sorted by name, as the map holds them, not in document
// order.
std::ostream& operator<<(std::ostream& out, const Node& node)
{
    out << '<' << node.tag;
    for (const auto& attribute : node.attributes)
        out << ' ' << attribute.first << "=\"" << attribute.second << '"';
    return out << '>' << node.text;
}

// Copies the direct children only, in document order. A null parent gives an empty list, so the
// result of part() can be passed in unchecked; a missing part then shows up as a difference from
// the expected nodes.
std::vector<Node> childrenOf(const XMLElement* parent)
{
    std::vector<Node> nodes;
    if (!parent)
        return nodes;
    for (const XMLElement* child = parent->FirstChildElement(); child; child = child->NextSiblingElement()) {
        // GetText() gives null for an element without text, and a std::string must not be built
        // from null.
        Node node{child->Name(), {}, child->GetText() ? child->GetText() : ""};
        for (const tinyxml2::XMLAttribute* a = child->FirstAttribute(); a; a = a->Next())
            node.attributes[a->Name()] = a->Value();
        nodes.push_back(node);
    }
    return nodes;
}

// The document is returned on the heap because an XMLDocument can be neither copied nor moved. It
// owns its elements, so the caller has to keep the pointer alive as long as it uses any XMLElement
// taken from it. A parse error is recorded with EXPECT, since ASSERT cannot be used in a function
// that returns a value.
std::unique_ptr<XMLDocument> parse(const std::string& text)
{
    // Entities are decoded, and spaces inside text are kept as written, so the space-separated
    // name lists compare character for character.
    auto document = std::make_unique<XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
    EXPECT_EQ(document->Parse(text.data(), text.size()), tinyxml2::XML_SUCCESS) << document->ErrorStr();
    return document;
}

// An unknown name is recorded as a failure and then parsed as empty text, which records a second
// one. The caller still gets a document, but one without a root element, for which part() gives
// null.
std::unique_ptr<XMLDocument> parseStored(const char* name)
{
    const std::string* text = Forms::stored(name);
    EXPECT_NE(text, nullptr) << name;
    return parse(text ? *text : std::string());
}

// Looks only among the root's direct children and takes the first of that name. The result is null
// when the root or the part is missing, and it points into the document.
const XMLElement* part(const XMLDocument& document, const char* name)
{
    const XMLElement* root = document.RootElement();
    return root ? root->FirstChildElement(name) : nullptr;
}

// The "Name" of every "Parameter" of every group of the form, in order.
std::vector<std::string> settingNames(const XMLDocument& document)
{
    std::vector<std::string> names;
    const XMLElement* form = part(document, "Form");
    for (const XMLElement* group = form ? form->FirstChildElement("Group") : nullptr; group;
         group = group->NextSiblingElement("Group")) {
        // A parameter without a name adds an empty string instead of being skipped, so the
        // positions of the others still match. Parameters that stand directly under the form,
        // outside a group, are not seen.
        for (const Node& parameter : childrenOf(group))
            names.push_back(parameter.attributes.count("Name") ? parameter.attributes.at("Name") : "");
    }
    return names;
}

// A spacer has no name and is listed by its type, which is how "VSpacer" gets into the result. A
// control with neither attribute would make at() throw.
std::vector<std::string> sideControlNames(const XMLDocument& document)
{
    std::vector<std::string> names;
    for (const Node& control : childrenOf(part(document, "SideControls")))
        names.push_back(control.attributes.count("Name") ? control.attributes.at("Name")
                                                         : control.attributes.at("Type"));
    return names;
}

// The order is that of the form, read group after group as settingNames() returns it: the first
// six belong to the device group, the other twelve to the connection group. A setting moved in the
// form has to move here too.
const std::vector<std::string> allSettings = {"Model",
                                              "Protocol",
                                              "AccessPassword",
                                              "UserPassword",
                                              "AutoEnableBluetooth",
                                              "AutoDisableBluetooth",
                                              "ConnectionType",
                                              "Port",
                                              "BaudRate",
                                              "Bits",
                                              "Parity",
                                              "StopBits",
                                              "TTYSuffix",
                                              "IPAddress",
                                              "IPPort",
                                              "MACAddress",
                                              "OfdPort",
                                              "UseJournal"};

// "VSpacer" stands here twice because the form has two spacers; naming it in a removal set would
// take out both.
const std::vector<std::string> allSideControls = {"Ok",         "Cancel",      "VSpacer", "TestDevice", "ECRParams",
                                                  "SearchPage", "ServicePage", "VSpacer", "About"};

// Keeps the order and the repeats of what remains. A name in the removal set that does not occur
// in the list is simply ignored, so a misspelt one shows only when the result is compared with the
// real form.
std::vector<std::string> without(const std::vector<std::string>& all, const std::set<std::string>& removed)
{
    std::vector<std::string> kept;
    for (const std::string& name : all) {
        if (!removed.count(name))
            kept.push_back(name);
    }
    return kept;
}

TEST(SettingsForms, EachFormIsAKlvGuiDocumentOfFormSideControlsAndActions)
{
    for (const char* name : {"Settings", "ECRParams", "SearchPage", "ServicePage"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<XMLDocument> document = parseStored(name);
        // The declaration has to be the very first node: ToDeclaration() gives null for a node of
        // another kind, and the assertion stops the test before that null is used.
        const tinyxml2::XMLDeclaration* declaration =
            document->FirstChild() ? document->FirstChild()->ToDeclaration() : nullptr;
        ASSERT_NE(declaration, nullptr);
        // tinyxml2 keeps a declaration as one piece of raw text and not as attributes, so version
        // and encoding are looked for as substrings.
        EXPECT_NE(std::string(declaration->Value()).find("version=\"1.0\""), std::string::npos);
        EXPECT_NE(std::string(declaration->Value()).find("encoding=\"UTF-8\""), std::string::npos);
        const XMLElement* root = document->RootElement();
        ASSERT_NE(root, nullptr);
        EXPECT_STREQ(root->Name(), "KLV_GUI");
        EXPECT_STREQ(root->Attribute("version"), "1.0");
        std::vector<std::string> tags;
        for (const Node& child : childrenOf(root))
            tags.push_back(child.tag);
        // Comparing the whole list fixes the order of the three parts and rules out a fourth. It
        // also proves that the parts exist, which childrenOf() alone cannot show for an empty one.
        EXPECT_EQ(tags, (std::vector<std::string>{"Form", "SideControls", "Actions"}));
    }
}

TEST(SettingsForms, OnlyTheFourExactNamesAreStored)
{
    // The lookup is by exact name: other letter case, a trailing space, a shortened name and the
    // names of XML tags all give null.
    for (const char* name : {"settings", "SETTINGS", "", "Settings ", "ecrparams", "Search", "Form", "KLV_GUI"})
        EXPECT_EQ(Forms::stored(name), nullptr) << '"' << name << '"';
}

TEST(SettingsForms, SettingsFormHoldsTheTwoGroupsAndTheResultLine)
{
    std::unique_ptr<XMLDocument> document = parseStored("Settings");
    const XMLElement* form = part(*document, "Form");
    ASSERT_NE(form, nullptr);
    EXPECT_STREQ(form->Attribute("Caption"), "Свойства");
    EXPECT_STREQ(form->Attribute("OnCreate"), "OnCreate");

    const std::vector<Node> content = {
        {"Group", {{"Caption", "Устройство"}}, ""},
        {"Group", {{"Caption", "Параметры подключения"}}, ""},
        {"Control", {{"Name", "Result"}, {"Type", "ROString"}, {"Caption", "Результат:"}}, ""},
    };
    // Only the form's direct children are compared here, so the groups appear without their
    // parameters; those are checked group by group below.
    EXPECT_EQ(childrenOf(form), content);

    // Covers the three attributes that the parameters of this form share. The few with more, such
    // as OnChange or InputMask, are built as named nodes first and extended before they go into
    // the lists.
    auto parameter = [](const char* name, const char* caption, const char* type) {
        return Node{"Parameter", {{"Name", name}, {"Caption", caption}, {"Type", type}}, ""};
    };
    Node model = parameter("Model", "Модель:", "List");
    // Each word is the name of a "List" element in the form's actions part, so renaming a list
    // there means changing this string as well.
    model.attributes["OnChange"] =
        "ValidateOfdPortControls ValidateJournalControls ValidateProtocolControls RefreshProtocolList";
    Node port = parameter("Port", "Порт:", "List");
    // The order of the names counts. With port "TTY" the condition of ValidateComControls does not
    // hold and it names DisableComControls for that case, while ValidateTtyControls, which comes
    // later, names EnableComControls again.
    port.attributes["OnChange"] = "ValidateComControls ValidateTtyControls ValidateNetControls ValidateBTControls";
    Node mac = parameter("MACAddress", "MAC-адрес:", "String");
    mac.attributes["InputMask"] = "HH:HH:HH:HH:HH:HH;_";
    const std::vector<Node> device = {
        model,
        parameter("Protocol", "Протокол:", "List"),
        parameter("AccessPassword", "Пароль доступа:", "String"),
        parameter("UserPassword", "Пароль пользователя по умолчанию:", "String"),
        parameter("AutoEnableBluetooth", "Включать Bluetooth:", "Bool"),
        parameter("AutoDisableBluetooth", "Выключать Bluetooth:", "Bool"),
    };
    const std::vector<Node> connection = {
        parameter("ConnectionType", "Тип подключения:", "List"),
        port,
        parameter("BaudRate", "Скорость:", "List"),
        parameter("Bits", "Бит в байте:", "List"),
        parameter("Parity", "Четность:", "List"),
        parameter("StopBits", "Стоп битов:", "List"),
        parameter("TTYSuffix", "Имя файла устройства:", "String"),
        parameter("IPAddress", "IP-адрес:", "String"),
        parameter("IPPort", "IP-порт:", "String"),
        mac,
        parameter("OfdPort", "Связь с ОФД:", "List"),
        parameter("UseJournal", "Хранить чеки в БД:", "Bool"),
    };
    // The assertions on both groups come before their use, because NextSiblingElement() is called
    // on the first one and a missing group would otherwise be dereferenced.
    const XMLElement* first = form->FirstChildElement("Group");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(childrenOf(first), device);
    ASSERT_NE(first->NextSiblingElement("Group"), nullptr);
    EXPECT_EQ(childrenOf(first->NextSiblingElement("Group")), connection);
}

// The OnClick value names a "List" element of the same form's actions, and it can differ from the
// control's own name: the "Import" button of the register-parameter form has OnClick
// "ImportECRParams".
Node button(const char* name, const char* caption, const char* onClick)
{
    return Node{"Control", {{"Name", name}, {"Type", "Button"}, {"Caption", caption}, {"OnClick", onClick}}, ""};
}

const Node spacer{"Control", {{"Type", "VSpacer"}}, ""};

// A null value or condition leaves the attribute out altogether, which is not the same as an empty
// attribute when nodes are compared.
Node action(const char* name, const char* type, const char* value = nullptr, const char* condition = nullptr)
{
    Node node{"Action", {{"Name", name}, {"Type", type}}, ""};
    if (value)
        node.attributes["Value"] = value;
    if (condition)
        node.attributes["Condition"] = condition;
    return node;
}

// The value names what is tested and the text is what it is tested against: IsTtyPort has Value
// "Port", Operand "Equal" and the text "TTY". CheckRC_OK passes null for the value and so has no
// Value attribute.
Node condition(const char* name, const char* type, const char* value, const char* operand, const char* text)
{
    Node node{"Condition", {{"Name", name}, {"Type", type}, {"Operand", operand}}, text};
    if (value)
        node.attributes["Value"] = value;
    return node;
}

// The names to run go into the element's text, while the condition and the two follow-ups are
// attributes that appear only when given. The optional arguments are positional, so a list with
// only OnComplete needs two nulls before it.
Node list(const char* name, const char* actions, const char* condition = nullptr, const char* onFail = nullptr,
          const char* onComplete = nullptr)
{
    Node node{"List", {{"Name", name}}, actions};
    if (condition)
        node.attributes["Condition"] = condition;
    if (onFail)
        node.attributes["OnFail"] = onFail;
    if (onComplete)
        node.attributes["OnComplete"] = onComplete;
    return node;
}

TEST(SettingsForms, SettingsFormSideControlsAndActions)
{
    std::unique_ptr<XMLDocument> document = parseStored("Settings");
    const std::vector<Node> side = {
        button("Ok", "OK", "Ok"),
        button("Cancel", "Отмена", "Cancel"),
        spacer,
        button("TestDevice", "Проверка связи", "TestDevice"),
        button("ECRParams", "Параметры ККТ", "ECRParams"),
        button("SearchPage", "Поиск", "SearchPage"),
        button("ServicePage", "Сервис", "ServicePage"),
        spacer,
        button("About", "О программе", "About"),
    };
    EXPECT_EQ(childrenOf(part(*document, "SideControls")), side);

    // This string and the next one are each used for an enabling and a disabling action, so both
    // halves of a pair are held to the same controls.
    const char* com = "BaudRate Bits Parity StopBits";
    const char* bt = "ConnectionType AutoEnableBluetooth AutoDisableBluetooth MACAddress";
    // The second set lies wholly within the first: 47, 51, 52, 53, 54, 71 and 73 are only in this
    // one. Model 47 therefore meets the condition for the protocol field but not the one for the
    // operator port and the journal. The sets are compared as text, so a new model must be added
    // at the same place as in the form.
    const char* newModels = "47 51 52 53 54 57 61 62 63 64 65 67 68 69 71 72 73 74 75 76 77 78 80 81 82 84 86 89 90";
    const char* fz54Models = "57 61 62 63 64 65 67 68 69 72 74 75 76 77 78 80 81 82 84 86 89 90";
    // The expected order is the document's: actions first, then conditions, then lists. A name may
    // serve twice, once as an action and once as a list, as "About" and "RefreshProtocolList" do;
    // the tag keeps the two apart. Of the three actions that show a page, only Show_ECRParams
    // carries a condition.
    const std::vector<Node> actions = {
        action("Close_Ok", "CloseAccept"),
        action("Close_Cancel", "CloseReject"),
        action("SaveSettingsBlob", "SaveSettingsBlob"),
        action("RestoreSettingsBlob", "RestoreSettingsBlob"),
        action("ApplySettings", "ApplySettings"),
        action("RefreshSettings", "RefreshSettings"),
        action("EnableComControls", "EnableControl", com),
        action("DisableComControls", "DisableControl", com),
        action("EnableTtyControls", "EnableControl", "TTYSuffix"),
        action("DisableTtyControls", "DisableControl", "TTYSuffix"),
        action("EnableNetControls", "EnableControl", "IPAddress IPPort"),
        action("DisableNetControls", "DisableControl", "IPAddress IPPort"),
        action("EnableBTControls", "EnableControl", bt),
        action("DisableBTControls", "DisableControl", bt),
        action("EnableProtocolControls", "EnableControl", "Protocol"),
        action("DisableProtocolControls", "DisableControl", "Protocol"),
        action("EnableOfdPortControls", "EnableControl", "OfdPort"),
        action("DisableOfdPortControls", "DisableControl", "OfdPort"),
        action("EnableJournalControls", "EnableControl", "UseJournal"),
        action("DisableJournalControls", "DisableControl", "UseJournal"),
        action("RefreshResult", "RefreshResult"),
        action("RefreshProtocolList", "RefreshParamList", "Protocol"),
        action("ShowInfoLine", "ShowInfoLine"),
        action("DoTest", "DoTest"),
        action("Show_ECRParams", "ShowECRParams", "ECRParams", "CheckRC_OK"),
        action("Show_SearchPage", "ShowSearchPage", "SearchPage"),
        action("Show_ServicePage", "ShowServicePage", "ServicePage"),
        action("CheckActualECRModel", "CheckActualECRModel"),
        action("About", "About"),
        condition("CheckRC_OK", "CheckRC", nullptr, "Equal", "0"),
        condition("IsComPort", "ParamCheck", "Port", "IsNumber", ""),
        condition("IsTtyPort", "ParamCheck", "Port", "Equal", "TTY"),
        condition("IsNetPort", "ParamCheck", "Port", "InSet", "UDPIP TCPIP"),
        condition("IsBTPort", "ParamCheck", "Port", "Equal", "BLUETOOTH"),
        condition("IsModelVerkNew", "ParamCheck", "Model", "InSet", newModels),
        condition("IsModelVerkFZ54", "ParamCheck", "Model", "InSet", fz54Models),
        list("OnCreate", "SaveSettingsBlob RefreshSettings RefreshResult"),
        list("Ok", "ApplySettings Close_Ok"),
        list("Cancel", "RestoreSettingsBlob Close_Cancel"),
        list("TestDevice", "ApplySettings RefreshSettings DoTest CheckActualECRModel ShowInfoLine", nullptr,
             "RefreshResult"),
        list("ECRParams", "ApplySettings RefreshSettings DoTest CheckActualECRModel Show_ECRParams RefreshSettings",
             nullptr, nullptr, "RefreshResult"),
        list("SearchPage", "ApplySettings RefreshSettings Show_SearchPage RefreshSettings"),
        list("ServicePage", "ApplySettings RefreshSettings DoTest Show_ServicePage"),
        list("ValidateComControls", "EnableComControls", "IsComPort", "DisableComControls"),
        list("ValidateTtyControls", "EnableComControls EnableTtyControls", "IsTtyPort", "DisableTtyControls"),
        list("ValidateNetControls", "EnableNetControls", "IsNetPort", "DisableNetControls"),
        list("ValidateBTControls", "EnableBTControls", "IsBTPort", "DisableBTControls"),
        list("ValidateProtocolControls", "EnableProtocolControls", "IsModelVerkNew", "DisableProtocolControls"),
        list("ValidateOfdPortControls", "EnableOfdPortControls", "IsModelVerkFZ54", "DisableOfdPortControls"),
        list("ValidateJournalControls", "EnableJournalControls", "IsModelVerkFZ54", "DisableJournalControls"),
        list("RefreshProtocolList", "RefreshProtocolList"),
        list("About", "About"),
    };
    EXPECT_EQ(childrenOf(part(*document, "Actions")), actions);
}

TEST(SettingsForms, SearchAndServiceFormsHoldOnePageEach)
{
    struct Case {
        const char* name;
        const char* caption;
        const char* action;
        // Kept apart from the action's name because the two differ for the search page, where
        // InitSearchPage has the type InitSearchPageWithUDPPort.
        const char* actionType;
    };
    for (const Case& c : {Case{"SearchPage", "Поиск", "InitSearchPage", "InitSearchPageWithUDPPort"},
                          Case{"ServicePage", "Сервис", "InitServicePage", "InitServicePage"}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<XMLDocument> document = parseStored(c.name);
        const XMLElement* form = part(*document, "Form");
        ASSERT_NE(form, nullptr);
        EXPECT_STREQ(form->Attribute("Caption"), c.caption);
        EXPECT_STREQ(form->Attribute("OnCreate"), "OnCreate");
        // The page is a single control whose name and type are both the name under which the form
        // is stored.
        EXPECT_EQ(childrenOf(form), (std::vector<Node>{{"Control", {{"Name", c.name}, {"Type", c.name}}, ""}}));
        // An absent part would look empty as well; that the element is there is checked by the
        // test that compares the three tags of each form.
        EXPECT_TRUE(childrenOf(part(*document, "SideControls")).empty());
        // The action is defined first and then named by the OnCreate list, the same name that the
        // form's own OnCreate attribute refers to.
        EXPECT_EQ(childrenOf(part(*document, "Actions")),
                  (std::vector<Node>{action(c.action, c.actionType), list("OnCreate", c.action)}));
    }
}

// The sections of the register-parameter form: caption and parameters.
std::vector<std::pair<std::string, std::vector<Node>>> ecrSections(const XMLDocument& document)
{
    std::vector<std::pair<std::string, std::vector<Node>>> sections;
    const XMLElement* form = part(document, "Form");
    const XMLElement* params = form ? form->FirstChildElement("ECRParams") : nullptr;
    // Walks the children whatever their tag, so a foreign element is reported by the check below
    // and also counted as a section, instead of being passed over in silence.
    for (const XMLElement* s = params ? params->FirstChildElement() : nullptr; s; s = s->NextSiblingElement()) {
        EXPECT_STREQ(s->Name(), "ECRParamsSection");
        sections.emplace_back(s->Attribute("Caption") ? s->Attribute("Caption") : "", childrenOf(s));
    }
    return sections;
}

TEST(SettingsForms, RegisterParameterFormHas21SectionsOf460Parameters)
{
    std::unique_ptr<XMLDocument> document = parseStored("ECRParams");
    const XMLElement* form = part(*document, "Form");
    ASSERT_NE(form, nullptr);
    EXPECT_STREQ(form->Attribute("Caption"), "Параметры ККТ");
    EXPECT_STREQ(form->Attribute("Width"), "600");
    EXPECT_STREQ(form->Attribute("Height"), "350");
    const std::vector<Node> content = childrenOf(form);
    ASSERT_EQ(content.size(), 1u);
    // The sections inside the element do not take part in this comparison; they are read
    // separately through ecrSections().
    EXPECT_EQ(content[0], (Node{"ECRParams", {{"Name", "ECRParams"}}, ""}));

    // Captions and counts are compared in form order. Adding a parameter to the form means raising
    // the count of its section here and the total of 460 below.
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"1 Основные", 41},
        {"2 Устройства", 18},
        {"3 Оплата/скидки/время", 28},
        {"4 Скидки/надбавки", 32},
        {"5 Кассиры", 90},
        {"6 Клише/реклама", 32},
        {"7 Налоговые ставки", 38},
        {"8 Секции", 46},
        {"9 Печать чека", 25},
        {"10 Печать отчетов", 24},
        {"11 Печать", 18},
        {"12 Параметры печати", 12},
        {"13 Шрифт", 10},
        {"14 Параметры ретрактора / презентора", 5},
        {"15 Скорость печати", 7},
        {"16 GSM-модуль", 5},
        {"17 Wi-Fi", 5},
        {"18 ОФД", 9},
        {"19 ЕГАИС", 5},
        {"20 Автономная касса", 7},
        {"21 Диагностика", 3},
    };
    std::vector<std::pair<std::string, std::size_t>> actual;
    std::size_t total = 0;
    for (const auto& section : ecrSections(*document)) {
        actual.emplace_back(section.first, section.second.size());
        total += section.second.size();
        // The counts take in children of any tag, so this check makes sure that what was counted
        // really are parameters.
        for (const Node& parameter : section.second)
            EXPECT_EQ(parameter.tag, "Parameter") << section.first;
    }
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(total, 460u);
}

TEST(SettingsForms, CashierSectionIsNameThenPasswordThenTaxpayerNumberForEachOf30)
{
    std::unique_ptr<XMLDocument> document = parseStored("ECRParams");
    const auto sections = ecrSections(*document);
    ASSERT_GE(sections.size(), 5u);
    // Index 4 is the fifth section. The size is asserted first so that the access stays within the
    // list.
    ASSERT_EQ(sections[4].first, "5 Кассиры");
    std::vector<Node> expected;
    for (int k = 1; k <= 30; ++k) {
        // The three numbers run in parallel, each 30 long: names 89 to 118, passwords 6 to 35 and
        // taxpayer numbers 265 to 294. The form interleaves them by cashier, so the first three
        // entries are 89, 6 and 265 and the last three are 118, 35 and 294.
        for (int number : {88 + k, k + 5, 264 + k})
            expected.push_back(Node{"Parameter", {{"Name", std::to_string(number)}, {"Type", "String"}}, ""});
    }
    EXPECT_EQ(sections[4].second, expected);
    ASSERT_EQ(sections[4].second.size(), 90u);
    // The first and the last name are written out as plain numbers, so a slip in the formulas
    // above cannot go unnoticed at the two ends.
    EXPECT_EQ(sections[4].second.front().attributes.at("Name"), "89");
    EXPECT_EQ(sections[4].second.back().attributes.at("Name"), "294");
}

// One number may stand for a caption in one place and a value in another; each occurrence keeps its own type and
// attributes.
TEST(SettingsForms, RegisterParametersKeepTheirKindAndAttributesPerOccurrence)
{
    struct Case {
        // Counted from 1, as in the captions, so each access to the list subtracts one.
        std::size_t section;
        const char* name;
        const char* type;
        // Holds only what comes on top of Name and Type, which are added in the loop. An empty map
        // therefore demands that the parameter has no further attributes.
        std::map<std::string, std::string> attributes;
    };
    // Numbers are repeated on purpose: 249 is a read-only String in section 2 and a plain List in
    // section 4, and 295 has limits as a String in section 2 but none as a Bool in section 10. A
    // lookup by number alone would mix them up.
    const std::vector<Case> cases = {
        {1, "0", "Number", {{"Min", "1"}, {"Max", "255"}}},
        {2, "34", "List", {{"Priority", "Low"}}},
        {2, "249", "String", {{"Editable", "False"}}},
        {4, "249", "List", {}},
        {2, "251", "String", {{"Mask", "000.000.000.000;_"}}},
        {2, "257", "Number", {{"Min", "1"}, {"Max", "9999"}}},
        {18, "257", "String", {}},
        {2, "295", "String", {{"Min", "1"}, {"Max", "8"}}},
        {10, "295", "Bool", {}},
        {3, "66", "String", {}},
        {6, "66", "List", {}},
        {6, "261", "Number", {{"Min", "1"}, {"Max", "255"}}},
        {19, "261", "String", {{"InputMask", "000000000000;_"}}},
        {19, "262", "String", {{"InputMask", "0000000000;_"}}},
        {15, "262", "List", {}},
        {11, "201", "String", {{"Max", "1"}}},
        {13, "201", "List", {}},
        {18, "382", "Number", {{"Min", "50"}, {"Max", "400"}}},
        {21, "297", "String", {{"Mask", "000.000.000.000;_"}}},
        {21, "366", "Number", {{"Min", "0"}, {"Max", "65535"}}},
        {6, "69", "StringEx", {}},
        {7, "21", "Double", {}},
        {3, "119", "Date", {}},
    };
    std::unique_ptr<XMLDocument> document = parseStored("ECRParams");
    const auto sections = ecrSections(*document);
    // Cases go up to section 21, so a shorter list must end the test before it is indexed.
    ASSERT_EQ(sections.size(), 21u);
    for (const Case& c : cases) {
        SCOPED_TRACE(sections[c.section - 1].first + " " + c.name + " " + c.type);
        Node expected{"Parameter", c.attributes, ""};
        expected.attributes["Name"] = c.name;
        expected.attributes["Type"] = c.type;
        int found = 0;
        for (const Node& parameter : sections[c.section - 1].second) {
            // Name and type pick the candidate, and the full comparison then checks the remaining
            // attributes. A parameter that is missing, or has another type, leaves the count at 0,
            // and a repeated one raises it to 2; both fail the check after the loop.
            if (parameter.attributes.at("Name") == c.name && parameter.attributes.at("Type") == c.type) {
                EXPECT_EQ(parameter, expected);
                ++found;
            }
        }
        EXPECT_EQ(found, 1);
    }

    // 298 stands twice in the report section, once as each kind.
    std::vector<std::string> types298;
    // Index 9 is section 10. The comparison below also fixes the order, with the Bool before the
    // Time.
    for (const Node& parameter : sections[9].second) {
        if (parameter.attributes.at("Name") == "298")
            types298.push_back(parameter.attributes.at("Type"));
    }
    EXPECT_EQ(types298, (std::vector<std::string>{"Bool", "Time"}));
}

TEST(SettingsForms, RegisterParameterFormSideControlsAndActions)
{
    std::unique_ptr<XMLDocument> document = parseStored("ECRParams");
    EXPECT_EQ(childrenOf(part(*document, "SideControls")),
              (std::vector<Node>{button("Ok", "OK", "Ok"), button("Cancel", "Отмена", "Cancel"), spacer,
                                 button("Import", "Импорт", "ImportECRParams"),
                                 button("Export", "Экспорт", "ExportECRParams")}));
    // This form has no conditions. Its "Ok" list runs ApplyParameters before Close_Ok, and
    // "Cancel" only closes, without the RestoreSettingsBlob step that the settings form has.
    EXPECT_EQ(
        childrenOf(part(*document, "Actions")),
        (std::vector<Node>{action("Close_Ok", "CloseAccept"), action("Close_Cancel", "CloseReject"),
                           action("ApplyParameters", "ApplyParameters"), action("ExportECRParams", "ExportECRParams"),
                           action("ImportECRParams", "ImportECRParams"), list("Ok", "ApplyParameters Close_Ok"),
                           list("Cancel", "Close_Cancel"), list("ExportECRParams", "ExportECRParams"),
                           list("ImportECRParams", "ImportECRParams")}));
}

// Both edit sets on the stored form: what each removes, and that the side column and the actions stay unless named.
TEST(SettingsForms, BuildEditSetsRemoveExactlyTheirFields)
{
    struct Case {
        const char* build;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*edit)(XMLDocument&);
        std::set<std::string> removedSettings;
        std::set<std::string> removedSideControls;
    };
    // The single-edit cases show how the work is divided: removeAndroidSettings takes the
    // connection type and the two automatic Bluetooth switches, so in the desktop case it is
    // removeBluetoothSettings that accounts for "MACAddress".
    const std::vector<Case> cases = {
        {"desktop",
         [](XMLDocument& d) {
             Forms::removeAndroidSettings(d);
             Forms::removeBluetoothSettings(d);
         },
         {"ConnectionType", "AutoEnableBluetooth", "AutoDisableBluetooth", "MACAddress"},
         {}},
        {"Android",
         [](XMLDocument& d) {
             Forms::removeTTYSuffix(d);
             Forms::onlyAndroidSettings(d);
         },
         {"TTYSuffix", "BaudRate", "Bits", "Parity", "StopBits", "IPAddress", "IPPort"},
         {"SearchPage"}},
        {"Android settings alone",
         [](XMLDocument& d) { Forms::removeAndroidSettings(d); },
         {"ConnectionType", "AutoEnableBluetooth", "AutoDisableBluetooth"},
         {}},
        {"TTY suffix alone", [](XMLDocument& d) { Forms::removeTTYSuffix(d); }, {"TTYSuffix"}, {}},
    };
    std::unique_ptr<XMLDocument> original = parseStored("Settings");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build);
        // The edits change the document in place, so each case parses the stored form anew, while
        // the original stays untouched for the comparisons.
        std::unique_ptr<XMLDocument> document = parseStored("Settings");
        c.edit(*document);
        EXPECT_EQ(settingNames(*document), without(allSettings, c.removedSettings));
        EXPECT_EQ(sideControlNames(*document), without(allSideControls, c.removedSideControls));
        // Groups and the result line must survive even though parameters inside the groups are
        // gone; this comparison does not look into the groups.
        EXPECT_EQ(childrenOf(part(*document, "Form")), childrenOf(part(*original, "Form")));
        // The actions keep naming controls that were removed: EnableTtyControls still lists
        // "TTYSuffix" after that field is gone. Removing a field must not rewrite them.
        EXPECT_EQ(childrenOf(part(*document, "Actions")), childrenOf(part(*original, "Actions")));
    }
}

TEST(SettingsForms, PreparedFormOfThisBuildDropsOnlyTheBluetoothFields)
{
    // Starts with text in it to show that the result replaces the old content and is not appended
    // to it; otherwise the parse below would fail.
    std::string prepared = "left over";
    ASSERT_TRUE(Forms::prepareSettings(prepared));
    std::unique_ptr<XMLDocument> document = parse(prepared);
    std::unique_ptr<XMLDocument> original = parseStored("Settings");
    EXPECT_STREQ(document->RootElement()->Name(), "KLV_GUI");
    // The same four fields as in the desktop case above, which ties this build to that edit set. A
    // build that applies other edits needs another list here.
    EXPECT_EQ(settingNames(*document),
              without(allSettings, {"ConnectionType", "AutoEnableBluetooth", "AutoDisableBluetooth", "MACAddress"}));
    EXPECT_EQ(childrenOf(part(*document, "SideControls")), childrenOf(part(*original, "SideControls")));
    EXPECT_EQ(childrenOf(part(*document, "Actions")), childrenOf(part(*original, "Actions")));
}

TEST(SettingsForms, FormThatDoesNotParseIsPreparedAsEmptyText)
{
    // Empty text, elements left open, text without markup and a mismatched end tag. Each has to
    // give false and also clear the output, so that a caller cannot go on with the old form.
    for (const char* broken : {"", "<KLV_GUI version=\"1.0\"><Form>", "not xml at all", "<a></b>"}) {
        std::string prepared = "left over";
        EXPECT_FALSE(Forms::prepareSettings(broken, prepared)) << broken;
        EXPECT_TRUE(prepared.empty()) << broken;
    }
}

// The edits match names exactly, walk every group of the first form only, and "TTYSuffix" alone goes once per group.
TEST(SettingsForms, EditsWalkEveryGroupOfTheFirstForm)
{
    // The first group repeats "TTYSuffix" around another field, a "BaudRate" stands outside the
    // groups, and the second group has a lower-case name and a parameter with no name. The second
    // form and the doubled "SearchPage" show how far each edit reaches.
    const char* fixture = R"(<KLV_GUI version="1.0">
<Form>
  <Group><Parameter Name="TTYSuffix"/><Parameter Name="MACAddress"/><Parameter Name="TTYSuffix"/></Group>
  <Parameter Name="BaudRate"/>
  <Group><Parameter Name="ttysuffix"/><Parameter Name="TTYSuffix"/><Parameter Name="BaudRate"/><Parameter/></Group>
</Form>
<Form><Group><Parameter Name="TTYSuffix"/><Parameter Name="MACAddress"/></Group></Form>
<SideControls><Control Name="SearchPage"/><Control Name="Ok"/><Control Name="SearchPage"/></SideControls>
</KLV_GUI>)";
    // Each form's children in order, a group as its parameters; "|" closes a child, "-" stands for no name.
    auto names = [](const XMLDocument& d) {
        auto nameOf = [](const XMLElement* e) {
            return std::string(e->Attribute("Name") ? e->Attribute("Name") : "-");
        };
        std::vector<std::string> out;
        for (const XMLElement* form = d.RootElement()->FirstChildElement("Form"); form;
             form = form->NextSiblingElement("Form")) {
            for (const XMLElement* e = form->FirstChildElement(); e; e = e->NextSiblingElement()) {
                // Only groups are opened up; any other child of the form is listed by its own
                // name. Either way one "|" follows, so a group emptied by an edit would still
                // leave its mark.
                if (std::string(e->Name()) == "Group") {
                    for (const XMLElement* p = e->FirstChildElement(); p; p = p->NextSiblingElement())
                        out.push_back(nameOf(p));
                } else {
                    out.push_back(nameOf(e));
                }
                out.push_back("|");
            }
        }
        // The side controls follow the last "|" without a mark of their own. The part is used
        // unchecked, so the fixture has to contain it.
        for (const XMLElement* c = d.RootElement()->FirstChildElement("SideControls")->FirstChildElement(); c;
             c = c->NextSiblingElement())
            out.push_back(nameOf(c));
        return out;
    };
    struct Case {
        const char* edit;
        void (*apply)(XMLDocument&);
        std::vector<std::string> left;
    };
    // In the first group removeTTYSuffix takes the first of the two and leaves the second, while
    // onlyAndroidSettings takes both. The "BaudRate" outside the groups stays in each case, as
    // does the second form, and onlyAndroidSettings removes both "SearchPage" controls.
    const std::vector<Case> cases = {
        {"removeTTYSuffix",
         Forms::removeTTYSuffix,
         {"MACAddress", "TTYSuffix", "|", "BaudRate", "|", "ttysuffix", "BaudRate", "-", "|", "TTYSuffix", "MACAddress",
          "|", "SearchPage", "Ok", "SearchPage"}},
        {"onlyAndroidSettings",
         Forms::onlyAndroidSettings,
         {"MACAddress", "|", "BaudRate", "|", "ttysuffix", "-", "|", "TTYSuffix", "MACAddress", "|", "Ok"}},
        {"removeBluetoothSettings",
         Forms::removeBluetoothSettings,
         {"TTYSuffix", "TTYSuffix", "|", "BaudRate", "|", "ttysuffix", "TTYSuffix", "BaudRate", "-", "|", "TTYSuffix",
          "MACAddress", "|", "SearchPage", "Ok", "SearchPage"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        std::unique_ptr<XMLDocument> document = parse(fixture);
        c.apply(*document);
        EXPECT_EQ(names(*document), c.left);
    }
}

TEST(SettingsForms, EditsLeaveADocumentWithoutFormOrGroupsAlone)
{
    // Empty text leaves a document with no root at all; the others lack a form, lack groups, or
    // hold a matching parameter directly under a foreign root, where it must stay.
    for (const char* text :
         {"", "<KLV_GUI/>", "<KLV_GUI><Form/></KLV_GUI>", "<Other><Parameter Name=\"IPPort\"/></Other>"}) {
        for (void (*edit)(XMLDocument&) : {Forms::removeTTYSuffix, Forms::onlyAndroidSettings,
                                           Forms::removeAndroidSettings, Forms::removeBluetoothSettings}) {
            XMLDocument document;
            // The result is not checked, because the empty text is meant to fail here. For the
            // same reason parse() is not used, as it would record that as a test failure.
            document.Parse(text);
            tinyxml2::XMLPrinter before;
            document.Print(&before);
            edit(document);
            // A second printer is needed because an XMLPrinter adds to what it has already
            // written; reusing the first would join both texts.
            tinyxml2::XMLPrinter after;
            document.Print(&after);
            EXPECT_STREQ(after.CStr(), before.CStr()) << text;
        }
    }
}

} // namespace
