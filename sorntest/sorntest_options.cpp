/*
 * Builds the main window's option lists and fills the form's combo boxes from them. Both steps
 * expand the same table, option_lists.def, under different macro definitions: makeLists uses its
 * list rows and fillFormCombos its combo rows. The lists are translated when first asked for and
 * then kept, so a translator has to be installed before that to take effect.
 */
#include "sorntest/sorntest_options.h"

#include <QComboBox>
#include <QCoreApplication>

#include <initializer_list>

#include "sorntest/common/option_lists.h"

// The form's combo boxes keep the size adjust policy Qt 5.15 marks deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "ui_sorn_main_window.h"
#pragma GCC diagnostic pop

namespace {

// Translated in the context "QObject"; each code then fills the lowest-numbered marker left.
QString buildList(const char* source, std::initializer_list<int> codes)
{
    QString text = QCoreApplication::translate("QObject", source);
    for (int code : codes)
        text = text.arg(code);
    return text;
}

SornOptionLists makeLists()
{
    SornOptionLists lists;
// Turns a row's codes into the braced list that buildList takes as its initializer_list.
#define SORN_CODES(...)                                                                                                \
    {                                                                                                                  \
        __VA_ARGS__                                                                                                    \
    }
#define SORN_OPTION_LIST(name, text, codes) lists.name = buildList(text, codes);
// Combo rows expand to nothing here, as only the lists are being built.
#define SORN_OPTION_COMBO(combo, list)
#include "sorntest/option_lists.def"
#undef SORN_OPTION_COMBO
#undef SORN_OPTION_LIST
#undef SORN_CODES
    return lists;
}

} // namespace

const SornOptionLists& optionLists()
{
    static const SornOptionLists lists = makeLists();
    return lists;
}

void fillFormCombos(Ui::SornMainWindow* ui)
{
    const SornOptionLists& lists = optionLists();
#define SORN_CODES(...)
#define SORN_OPTION_LIST(name, text, codes)
// The list's name in a row is used as a member of SornOptionLists, so a row naming an unknown list
// or combo does not compile.
#define SORN_OPTION_COMBO(combo, list) fillCombo(ui->combo, lists.list, true);
#include "sorntest/option_lists.def"
#undef SORN_OPTION_COMBO
#undef SORN_OPTION_LIST
#undef SORN_CODES
}
