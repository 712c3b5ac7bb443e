#pragma once

#include <QString>

class QComboBox;

namespace Ui {
class SornMainWindow;
}

// The option lists of the main window, built once on first use; the codes never depend on a translation.
struct SornOptionLists {
#define SORN_CODES(...)
#define SORN_OPTION_LIST(name, text, codes) QString name;
#define SORN_OPTION_COMBO(combo, list)
#include "sorntest/option_lists.def"
#undef SORN_OPTION_COMBO
#undef SORN_OPTION_LIST
#undef SORN_CODES
};

const SornOptionLists& optionLists();

// Fills each combo of the form named in the lists' table from its list, codes shown.
void fillFormCombos(Ui::SornMainWindow* ui);
