/*
 * Compares the built main window with tables kept in .def files and reports each difference as a
 * test failure. Macros turn the table entries into arrays of string rows, parsing functions turn a
 * row's wording into cells and property/value pairs, and reading functions describe the live
 * widgets and layouts in the same wording, so that both sides meet as plain strings. A property
 * that a row does not mention is compared with a newly made widget of the same class, so silence
 * in a table is an expectation too. The tests reach the form through the fixture's window, ui,
 * widget() and layout(), and change nothing in it.
 */
#include <QAbstractButton>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaEnum>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "sorntest/common/extended_line_edit.h"
#include "sorntest/common/squeezed_label.h"
#include "tests/sorntest/main_form_fixture.h"

using namespace SornTest;

namespace {

// One control or spacer of the form. The fields hold UTF-8 text as the table writes it, with
// backticks and quotes still in place; bare(), quoted() and the parsers take these off on use.
struct ControlRow {
    const char* grid;
    const char* object;
    const char* cls;
    const char* caption;
    const char* cell;
    const char* properties;
};

// The macro must be defined before the include, which expands each entry into one initializer, and
// is undefined afterwards so that the name is free again. Rows keep the order of the included
// file.
const ControlRow controlRows[] = {
#define SORN_FORM_CONTROL(grid, object, cls, caption, cell, properties) {grid, object, cls, caption, cell, properties},
#include "tests/sorntest/data/main_form_controls.def"
#undef SORN_FORM_CONTROL
};

// A nested layout, line or spacer that stands directly in a grid. The item text may carry a kind,
// a name in backticks and spacings, which the second test takes apart.
struct CellRow {
    const char* grid;
    const char* cell;
    const char* item;
};

const CellRow cellRows[] = {
#define SORN_FORM_CELL(grid, cell, item) {grid, cell, item},
#include "tests/sorntest/data/main_form_cells.def"
#undef SORN_FORM_CELL
};

struct SectionRow {
    const char* cell;
    const char* object;
    const char* caption;
    const char* page;
};

const SectionRow sectionRows[] = {
#define SORN_FORM_SECTION(cell, object, caption, page) {cell, object, caption, page},
#include "tests/sorntest/data/main_form_sections.def"
#undef SORN_FORM_SECTION
};

struct PageRow {
    // Counts from 1, while the stack's own index counts from 0.
    int order;
    const char* page;
};

const PageRow pageRows[] = {
#define SORN_FORM_PAGE(order, page) {order, page},
#include "tests/sorntest/data/main_form_pages.def"
#undef SORN_FORM_PAGE
};

// A page of a tab widget or of a stacked widget. A null title marks the stacked widget's page, as
// such a page has no tab to carry one.
struct TabRow {
    const char* container;
    const char* holder;
    int index;
    const char* page;
    const char* title;
};

// Two macros feed one array, so pages of both kinds can stand in the same table. Only the stack
// form fills in the null title that the last test branches on.
const TabRow tabRows[] = {
#define SORN_FORM_TAB(container, holder, index, page, title) {container, holder, index, page, title},
#define SORN_FORM_STACK_PAGE(container, holder, index, page) {container, holder, index, page, nullptr},
#include "tests/sorntest/data/main_form_tabs.def"
#undef SORN_FORM_TAB
#undef SORN_FORM_STACK_PAGE
};

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// `name` or (spacer) as the tables write them.
QString bare(const char* utf8)
{
    // Only backticks go, wherever they stand; brackets stay, so a spacer's name keeps its round
    // brackets.
    return text(utf8).remove(QLatin1Char('`'));
}

// The text between the first and the last double quote, or nothing.
QString quoted(const QString& cell)
{
    // Searching from both ends keeps quotes inside the caption: "Press "OK" now" in outer quotes
    // gives Press "OK" now. With one quote or none, last > first fails and the result is empty,
    // the same as for an empty caption.
    const int first = cell.indexOf(QLatin1Char('"'));
    const int last = cell.lastIndexOf(QLatin1Char('"'));
    return first >= 0 && last > first ? cell.mid(first + 1, last - first - 1) : QString();
}

// A cell as the tables write it: [`layout`] rR cC [R×C], or [`layout`] #N for a box.
struct Cell {
    QString layout;
    // A cell is either a grid position or a box index. The unused half stays at -1, and describe()
    // tells the two apart by index >= 0.
    int row = -1;
    int column = -1;
    int rowSpan = 1;
    int columnSpan = 1;
    int index = -1;
};

Cell parseCell(const QString& text, const QString& defaultLayout)
{
    // Anchored only at the start, so text after the cell is ignored. "`grid_1` r2 c0 1×3" gives
    // layout grid_1, row 2, column 0 and spans 1 and 3; "#4" fills group 6 alone and leaves the
    // row and column groups empty.
    static const QRegularExpression pattern(
        QStringLiteral("^(?:`(\\w+)` )?(?:r(\\d+) c(\\d+)(?: (\\d+)\u00d7(\\d+))?|#(\\d+))"));
    const QRegularExpressionMatch m = pattern.match(text);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a mismatch the captures are empty and read as row 0, column
    // 0.
    EXPECT_TRUE(m.hasMatch()) << "cell " << qPrintable(text);
    Cell cell;
    // A cell without a layout name of its own belongs to the layout the caller passes, which is
    // the row's grid in most calls.
    cell.layout = m.captured(1).isEmpty() ? defaultLayout : m.captured(1);
    if (!m.captured(6).isEmpty()) {
        cell.index = m.captured(6).toInt();
        return cell;
    }
    cell.row = m.captured(2).toInt();
    cell.column = m.captured(3).toInt();
    // Both spans are in one optional group of the pattern, so testing the first is enough. Without
    // them the item covers a single cell, 1 by 1.
    if (!m.captured(4).isEmpty()) {
        cell.rowSpan = m.captured(4).toInt();
        cell.columnSpan = m.captured(5).toInt();
    }
    return cell;
}

// An item of a box layout may also say where its box stands in the grid: "#N of `box` (rR cC R×C)" or
// "rR cC R×C, `box` #N".
struct Place {
    // Where the control itself stands: in the box when one is named, otherwise directly in the
    // grid.
    Cell item;
    QString box;
    Cell boxCell; // layout empty when the row does not say
};

Place parsePlace(const QString& text, const QString& grid)
{
    // "#2 of `box_1` (r1 c0 1×3)" makes the control item 2 of box_1 and puts box_1 at row 1,
    // column 0, spanning three columns. The bracket may be missing, and then the box's own place
    // goes unchecked.
    static const QRegularExpression ofBox(QStringLiteral("^#(\\d+) of `(\\w+)`(?: \\((.*)\\))?$"));
    static const QRegularExpression cellThenBox(
        QStringLiteral("^(r\\d+ c\\d+(?: \\d+\u00d7\\d+)?), `(\\w+)` #(\\d+)$"));
    Place place;
    QRegularExpressionMatch m = ofBox.match(text);
    if (m.hasMatch()) {
        place.item.layout = place.box = m.captured(2);
        place.item.index = m.captured(1).toInt();
        if (!m.captured(3).isEmpty())
            place.boxCell = parseCell(m.captured(3), grid);
        return place;
    }
    // The same facts in the other order, so the groups change places: "r1 c0 1×3, `box_1` #2" has
    // the cell in group 1, the box in group 2 and the index in group 3.
    m = cellThenBox.match(text);
    if (m.hasMatch()) {
        place.item.layout = place.box = m.captured(2);
        place.item.index = m.captured(3).toInt();
        place.boxCell = parseCell(m.captured(1), grid);
        return place;
    }
    // Must stay the last attempt. parseCell() ignores trailing text, so it would also accept "r1
    // c0, `box_1` #2" and take the box's cell for the control's.
    place.item = parseCell(text, grid);
    return place;
}

// Expected and actual cells are both compared through this text, so a failed check prints two
// readable places, such as "box_1 #2" against "box_1 #3", and the layout's name is part of the
// comparison.
QString describe(const Cell& cell)
{
    if (cell.index >= 0)
        return QStringLiteral("%1 #%2").arg(cell.layout).arg(cell.index);
    return QStringLiteral("%1 r%2 c%3 %4x%5")
        .arg(cell.layout)
        .arg(cell.row)
        .arg(cell.column)
        .arg(cell.rowSpan)
        .arg(cell.columnSpan);
}

// Where an item stands in its layout, in the same terms.
Cell placeOf(QLayout* layout, int index)
{
    // For a grid only row, column and spans are filled and index stays -1; for a box only index is
    // set. That is what makes describe() choose the same form for this cell as for a parsed one.
    Cell cell;
    cell.layout = layout->objectName();
    if (auto* grid = qobject_cast<QGridLayout*>(layout))
        grid->getItemPosition(index, &cell.row, &cell.column, &cell.rowSpan, &cell.columnSpan);
    else
        cell.index = index;
    return cell;
}

// The layout that holds the widget or layout, with the item's index; a null layout when nothing holds it.
std::pair<QLayout*, int> holderOf(const QWidget* window, QWidget* widget, QLayout* layout = nullptr)
{
    // indexOf() looks only at a layout's direct items, so the layout found is the immediate holder
    // and not an outer one. Pass a widget, or null and a layout; when a widget is given, the
    // widget decides the search.
    for (QLayout* candidate : window->findChildren<QLayout*>()) {
        const int index = widget ? candidate->indexOf(widget) : candidate->indexOf(static_cast<QLayoutItem*>(layout));
        // The second condition keeps a layout from being returned as its own holder.
        if (index >= 0 && candidate != layout)
            return {candidate, index};
    }
    return {nullptr, -1};
}

// Works only for enums known to Qt's meta-object system. A value without a key gives empty text.
template <class E> QString enumName(E value)
{
    const QMetaEnum meta = QMetaEnum::fromType<E>();
    return QString::fromLatin1(meta.valueToKey(static_cast<int>(value)));
}

QString sizeText(const QSize& size)
{
    return QStringLiteral("%1\u00d7%2").arg(size.width()).arg(size.height());
}

QString policyText(const QSizePolicy& policy)
{
    // Joined with the multiplication sign, not the letter x, because parseProperties() passes the
    // table's "Expanding×Fixed" on unchanged.
    return enumName(policy.horizontalPolicy()) + QChar(0x00d7) + enumName(policy.verticalPolicy());
}

QString rangeText(double minimum, double maximum)
{
    // Integer and floating-point ranges share this one form, and so does the range parsed from a
    // table. Seventeen significant digits tell any two different doubles apart, while whole
    // numbers stay short: 0 and 255 give "0..255".
    return QString::number(minimum, 'g', 17) + QStringLiteral("..") + QString::number(maximum, 'g', 17);
}

QString quote(const QString& text)
{
    // The quotes make an empty string visible as two quote marks. Without them an empty suffix or
    // text would look like the empty result that means the widget has no such property.
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

QString layoutText(const QLayout* layout)
{
    // The wording and order must match what parseProperties() builds from a "holds ..." phrase,
    // for example "grid_1 QGridLayout spacing 6 margins 0, 0, 0, 0". A grid whose horizontal and
    // vertical spacings differ reports -1 as its spacing.
    const QMargins m = layout->contentsMargins();
    return QStringLiteral("%1 %2 spacing %3 margins %4, %5, %6, %7")
        .arg(layout->objectName(), QString::fromLatin1(layout->metaObject()->className()))
        .arg(layout->spacing())
        .arg(m.left())
        .arg(m.top())
        .arg(m.right())
        .arg(m.bottom());
}

// A property the tables may give, read from a widget in the tables' own words.
struct Family {
    // The key that links a reader to the expected values: the text must equal the family names
    // used in parseProperties() and in the deviations.
    const char* name;
    std::function<QString(QWidget*)> read; // empty text: the widget has no such property
};

template <class W> std::function<QString(QWidget*)> reader(std::function<QString(W*)> read)
{
    // The cast does the filtering. A widget that is not a W gives empty text, so each reader can
    // be run on each control without checking its class first.
    return [read](QWidget* widget) {
        W* typed = qobject_cast<W*>(widget);
        return typed ? read(typed) : QString();
    };
}

const std::vector<Family>& families()
{
    // Built once and shared by the calls. The enabled and font entries read the effective state,
    // so a disabled parent or a font set on a parent shows up in the control as well, and then
    // differs from a fresh widget that has no parent.
    static const std::vector<Family> list = {
        {"size policy", [](QWidget* w) { return policyText(w->sizePolicy()); }},
        {"min", [](QWidget* w) { return sizeText(w->minimumSize()); }},
        {"max", [](QWidget* w) { return sizeText(w->maximumSize()); }},
        {"enabled", [](QWidget* w) { return onOff(w->isEnabled()); }},
        {"focus policy", [](QWidget* w) { return enumName(w->focusPolicy()); }},
        {"font", [](QWidget* w) { return w->font().toString(); }},
        {"layout",
         [](QWidget* w) {
             // Qt's own inner layouts (a stacked widget's) have no name.
             return w->layout() && !w->layout()->objectName().isEmpty() ? layoutText(w->layout()) : QString();
         }},
        {"range",
         [](QWidget* w) {
             // The two spin box classes are siblings, and their common base has no minimum or
             // maximum, so each needs its own cast. Value and suffix below are split for the same
             // reason.
             if (auto* spin = qobject_cast<QSpinBox*>(w))
                 return rangeText(spin->minimum(), spin->maximum());
             if (auto* spin = qobject_cast<QDoubleSpinBox*>(w))
                 return rangeText(spin->minimum(), spin->maximum());
             return QString();
         }},
        {"value",
         [](QWidget* w) {
             if (auto* spin = qobject_cast<QSpinBox*>(w))
                 return QString::number(spin->value());
             if (auto* spin = qobject_cast<QDoubleSpinBox*>(w))
                 return QString::number(spin->value(), 'g', 17);
             return QString();
         }},
        {"decimals", reader<QDoubleSpinBox>([](QDoubleSpinBox* s) { return QString::number(s->decimals()); })},
        {"suffix",
         [](QWidget* w) {
             if (auto* spin = qobject_cast<QSpinBox*>(w))
                 return quote(spin->suffix());
             if (auto* spin = qobject_cast<QDoubleSpinBox*>(w))
                 return quote(spin->suffix());
             return QString();
         }},
        {"wrapping", reader<QAbstractSpinBox>([](QAbstractSpinBox* s) { return onOff(s->wrapping()); })},
        {"frame", reader<QAbstractSpinBox>([](QAbstractSpinBox* s) { return onOff(s->hasFrame()); })},
        {"button symbols", reader<QAbstractSpinBox>([](QAbstractSpinBox* s) { return enumName(s->buttonSymbols()); })},
        {"read-only",
         [](QWidget* w) {
             // These three classes each declare isReadOnly() on their own, without a common base
             // that has it.
             if (auto* edit = qobject_cast<QLineEdit*>(w))
                 return onOff(edit->isReadOnly());
             if (auto* edit = qobject_cast<QTextEdit*>(w))
                 return onOff(edit->isReadOnly());
             if (auto* spin = qobject_cast<QAbstractSpinBox*>(w))
                 return onOff(spin->isReadOnly());
             return QString();
         }},
        {"display format", reader<QDateTimeEdit>([](QDateTimeEdit* e) { return quote(e->displayFormat()); })},
        {"date time", reader<QDateTimeEdit>([](QDateTimeEdit* e) { return e->dateTime().toString(Qt::ISODate); })},
        {"date range", reader<QDateTimeEdit>([](QDateTimeEdit* e) {
             return e->minimumDateTime().toString(Qt::ISODate) + QStringLiteral("..") +
                    e->maximumDateTime().toString(Qt::ISODate);
         })},
        {"calendar popup", reader<QDateTimeEdit>([](QDateTimeEdit* e) { return onOff(e->calendarPopup()); })},
        {"text", reader<QLineEdit>([](QLineEdit* e) { return quote(e->text()); })},
        {"echo mode", reader<QLineEdit>([](QLineEdit* e) { return enumName(e->echoMode()); })},
        {"max length", reader<QLineEdit>([](QLineEdit* e) { return QString::number(e->maxLength()); })},
        {"input mask", reader<QLineEdit>([](QLineEdit* e) { return quote(e->inputMask()); })},
        {"validator", reader<QLineEdit>([](QLineEdit* e) {
             return e->validator() ? QStringLiteral("set") : QStringLiteral("none");
         })},
        {"placeholder", reader<QLineEdit>([](QLineEdit* e) { return quote(e->placeholderText()); })},
        {"accept rich text", reader<QTextEdit>([](QTextEdit* e) { return onOff(e->acceptRichText()); })},
        {"overwrite mode", reader<QTextEdit>([](QTextEdit* e) { return onOff(e->overwriteMode()); })},
        {"size adjust policy", reader<QComboBox>([](QComboBox* c) { return enumName(c->sizeAdjustPolicy()); })},
        {"minimum contents length",
         reader<QComboBox>([](QComboBox* c) { return QString::number(c->minimumContentsLength()); })},
        {"alignment", reader<QLabel>([](QLabel* l) { return QString::number(static_cast<int>(l->alignment()), 16); })},
        {"word wrap", reader<QLabel>([](QLabel* l) { return onOff(l->wordWrap()); })},
        {"scaled contents", reader<QLabel>([](QLabel* l) { return onOff(l->hasScaledContents()); })},
        {"frame shape", reader<QFrame>([](QFrame* f) { return enumName(f->frameShape()); })},
        {"frame shadow", reader<QFrame>([](QFrame* f) { return enumName(f->frameShadow()); })},
        {"current index", reader<QStackedWidget>([](QStackedWidget* s) { return QString::number(s->currentIndex()); })},
        {"pages", reader<QStackedWidget>([](QStackedWidget* s) {
             // Object names in stack order, joined by blanks, the form that parseProperties()
             // gives a "pages in this order" phrase. A page out of place therefore changes the
             // text.
             QStringList pages;
             for (int i = 0; i < s->count(); ++i)
                 pages << s->widget(i)->objectName();
             return pages.join(QLatin1Char(' '));
         })},
        {"tristate", reader<QCheckBox>([](QCheckBox* c) { return onOff(c->isTristate()); })},
        {"checked", reader<QAbstractButton>([](QAbstractButton* b) { return onOff(b->isChecked()); })},
        {"checkable",
         [](QWidget* w) {
             // Buttons and group boxes both can be checkable but share only QWidget as a base.
             if (auto* button = qobject_cast<QAbstractButton*>(w))
                 return onOff(button->isCheckable());
             if (auto* box = qobject_cast<QGroupBox*>(w))
                 return onOff(box->isCheckable());
             return QString();
         }},
        {"auto exclusive", reader<QAbstractButton>([](QAbstractButton* b) { return onOff(b->autoExclusive()); })},
    };
    return list;
}

QString alignmentText(const QString& words)
{
    // The words are combined as flags and printed in hexadecimal like the alignment reader's
    // result: "right|vcenter" is 0x2 | 0x80 and gives "82". An unknown word is reported, adds no
    // flag, and the loop goes on.
    Qt::Alignment alignment;
    for (const QString& word : words.split(QLatin1Char('|'))) {
        if (word == QLatin1String("left"))
            alignment |= Qt::AlignLeft;
        else if (word == QLatin1String("right"))
            alignment |= Qt::AlignRight;
        else if (word == QLatin1String("hcenter"))
            alignment |= Qt::AlignHCenter;
        else if (word == QLatin1String("vcenter"))
            alignment |= Qt::AlignVCenter;
        else if (word == QLatin1String("top"))
            alignment |= Qt::AlignTop;
        else if (word == QLatin1String("bottom"))
            alignment |= Qt::AlignBottom;
        else
            ADD_FAILURE() << "alignment word " << qPrintable(word);
    }
    return QString::number(static_cast<int>(alignment), 16);
}

QString rangeFromPhrase(const QString& range)
{
    // "0..99.99" gives the ends 0 and 99.99. Going through rangeText() puts the table's number in
    // the same notation as the widget's, so "1.50" and 1.5 compare equal.
    const QStringList ends = range.split(QStringLiteral(".."));
    return rangeText(ends.value(0).toDouble(), ends.value(1).toDouble());
}

// The phrases of a Properties cell as family and value; the caption label's policy and an empty cell apart.
struct Expectations {
    // A list in which the first entry of a family counts, because the test searches it from the
    // front. What the row says therefore comes before a deviation appended later.
    std::vector<std::pair<QString, QString>> values;
    // Concerns the label beside the control and not the control, so it is kept out of the values
    // that are compared with the control.
    QString labelPolicy;
    QString emptyCell;
    // Kept apart because the font reader gives a complete font description. The test can build the
    // expected text only once it has a fresh widget's font to start from.
    QString fontFamily; // the only font attribute set
};

// The cell's phrases: split at "; ", then at ", " outside brackets, except a list of pages.
QStringList phrasesOf(const QString& cell)
{
    // "range 0..5, frame Box (a, b); enabled" gives three phrases: "range 0..5", "frame Box (a,
    // b)" and "enabled". The split at "; " comes first and pays no attention to brackets.
    QStringList phrases;
    for (const QString& part : cell.split(QStringLiteral("; "))) {
        // The page names are themselves separated by ", ", so the list is passed on whole and
        // parseProperties() splits it.
        if (part.startsWith(QLatin1String("pages in this order: "))) {
            phrases << part;
            continue;
        }
        // Bracket depth, counted afresh for each part. A comma separates phrases only at depth 0,
        // which keeps a layout's "(QGridLayout, spacing 6, ...)" in one piece.
        int depth = 0;
        int from = 0;
        for (int i = 0; i < part.size(); ++i) {
            if (part[i] == QLatin1Char('('))
                ++depth;
            else if (part[i] == QLatin1Char(')'))
                --depth;
            else if (depth == 0 && part.midRef(i, 2) == QLatin1String(", ")) {
                phrases << part.mid(from, i - from);
                // Steps over the comma and the blank, so that the next phrase starts with its
                // first letter.
                from = i + 2;
            }
        }
        // The rest after the last separator, or the whole part if it had none. An empty cell thus
        // gives one empty phrase, which parseProperties() reports as unknown.
        phrases << part.mid(from);
    }
    return phrases;
}

Expectations parseProperties(const QString& cell)
{
    Expectations out;
    // A dash means that the row states nothing, so each property is then held to its default. This
    // differs from an empty cell, which is reported as a failure.
    if (cell == QStringLiteral("—"))
        return out;
    // A closing remark in brackets only explains the value, so it is cut off and the value itself
    // is still checked: "min 0×0 (default)" becomes "min 0×0".
    static const QRegularExpression defaultMark(
        QStringLiteral(" \\((default|Qt's default|set explicitly|both set explicitly|not tristate|set by the "
                       "form|not [\\d.]+)\\)$"));
    // Taken by value because the remark is removed from the phrase before matching.
    for (QString phrase : phrasesOf(cell)) {
        phrase.remove(defaultMark);
        QRegularExpressionMatch m;
        // Besides answering yes or no, this leaves the captures in m. In the chain below, a branch
        // runs right after its own pattern has matched, so m holds that pattern's groups. The
        // pattern is read as UTF-8 because some contain the multiplication sign.
        auto is = [&](const char* pattern) {
            m = QRegularExpression(QString::fromUtf8(pattern)).match(phrase);
            return m.hasMatch();
        };
        auto expect = [&](const QString& family, const QString& value) { out.values.emplace_back(family, value); };
        // The first pattern that matches takes the phrase, and each is anchored at both ends so
        // that a phrase with extra words is not half understood. A phrase that fits none ends in a
        // failure, so new table wording needs a new branch here.
        if (is("^(?:size policy )?((?:Fixed|Minimum|Maximum|Preferred|Expanding|MinimumExpanding|Ignored)×\\w+)$"))
            expect(QStringLiteral("size policy"), m.captured(1));
        else if (is("^label (?:size policy )?(\\w+×\\w+)$"))
            out.labelPolicy = m.captured(1);
        else if (is("^min (\\d+×\\d+)$"))
            expect(QStringLiteral("min"), m.captured(1));
        else if (is("^max(?:imum size)? (\\d+×\\d+)$"))
            expect(QStringLiteral("max"), m.captured(1));
        else if (is("^(?:range |no range set: )?(-?\\d[\\de]*\\.\\.\\d[\\de]*)$"))
            expect(QStringLiteral("range"), rangeFromPhrase(m.captured(1)));
        else if (is("^(\\d+) decimals$"))
            expect(QStringLiteral("decimals"), m.captured(1));
        else if (is("^(wrapping|word wrap|scaled contents|read-only|overwrite mode) (on|off)$"))
            expect(m.captured(1), m.captured(2));
        else if (is("^(enabled|read-only|checked)$"))
            expect(m.captured(1), QStringLiteral("on"));
        else if (is("^accepts rich text$"))
            expect(QStringLiteral("accept rich text"), QStringLiteral("on"));
        else if (is("^two-state$"))
            expect(QStringLiteral("tristate"), QStringLiteral("off"));
        else if (is("^frame on and button symbols (\\w+)$")) {
            // One phrase, two properties. Here "frame" is the on/off frame of a spin box, unlike
            // the "frame" followed by a single word in the next branch, which is a frame shape.
            expect(QStringLiteral("frame"), QStringLiteral("on"));
            expect(QStringLiteral("button symbols"), m.captured(1));
        } else if (is("^(size adjust policy|size adjust|minimum contents length|frame shape|frame shadow|frame|shape|"
                      "shadow|current index|value) (\\w+)$")) {
            // The tables use short forms, which must become the names listed in families(): "shape
            // Box" and "frame Box" both become "frame shape" with the value Box, and "shadow
            // Sunken" becomes "frame shadow". Other names pass through unchanged.
            QString family = m.captured(1);
            if (family == QLatin1String("size adjust"))
                family = QStringLiteral("size adjust policy");
            else if (family == QLatin1String("frame") || family == QLatin1String("shape"))
                family = QStringLiteral("frame shape");
            else if (family == QLatin1String("shadow"))
                family = QStringLiteral("frame shadow");
            expect(family, m.captured(2));
        } else if (is("^(display format|suffix) (\".*\")$"))
            expect(m.captured(1), m.captured(2));
        else if (is("^font family \"(.*)\" \\(no other font attribute set\\)$"))
            out.fontFamily = m.captured(1);
        else if (is("^holds `(\\w+)` \\((\\w+), spacing (\\d+), contents margins (\\d+, \\d+, \\d+, \\d+)\\) with .*$"))
            expect(QStringLiteral("layout"), QStringLiteral("%1 %2 spacing %3 margins %4")
                                                 .arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4)));
        else if (is("^pages in this order: (.*)$")) {
            QStringList pages;
            // Takes the text between the first pair of backticks and drops what surrounds it:
            // "`pageA`, `pageB`" becomes "pageA pageB".
            for (const QString& page : m.captured(1).split(QStringLiteral(", ")))
                pages << page.section(QLatin1Char('`'), 1, 1);
            expect(QStringLiteral("pages"), pages.join(QLatin1Char(' ')));
        } else if (is("^`retranslateUi` sets its text to an empty string$"))
            expect(QStringLiteral("text"), QStringLiteral("\"\""));
        else if (is("^no (input mask|placeholder)$"))
            expect(m.captured(1), QStringLiteral("\"\""));
        else if (is("^no validator$"))
            expect(QStringLiteral("validator"), QStringLiteral("none"));
        else if (is("^no length limit$"))
            expect(QStringLiteral("max length"), QString::number(QLineEdit().maxLength()));
        else if (is("^alignment (\\S+)$"))
            expect(QStringLiteral("alignment"), alignmentText(m.captured(1)));
        else if (is("^cell (r\\d+ c\\d+) stays empty$"))
            out.emptyCell = m.captured(1);
        else
            ADD_FAILURE() << "unknown property phrase: " << qPrintable(phrase);
    }
    return out;
}

// Where the form departs from its tables on purpose.
struct Deviation {
    // The bare object name, without backticks, since the test compares it with a name that bare()
    // has already stripped.
    const char* object;
    const char* family;
    // Must be spelled as the family's reader writes it, for example an enum key or a decimal
    // number.
    const char* value;
};

const Deviation deviations[] = {
    // Passwords are shown in clear only while they are typed.
    {"lePassword", "echo mode", "PasswordEchoOnEdit"},
    {"leTaxPassword", "echo mode", "PasswordEchoOnEdit"},
    // Hex data fields keep a whole read, which Qt's default length would cut.
    {"leSDFileData", "max length", "2147483647"},
    {"lePinPadData", "max length", "2147483647"},
    {"lePinPadAnswer", "max length", "2147483647"},
    {"leModemData", "max length", "2147483647"},
    {"leModemAnswer", "max length", "2147483647"},
    {"leWiFiData", "max length", "2147483647"},
    {"leWiFiAnswer", "max length", "2147483647"},
};

// A widget of the class as Qt makes it, for the properties a table leaves at their defaults.
std::unique_ptr<QWidget> freshWidget(const QString& cls)
{
    // Classes are matched by exact name, so a subclass such as SqueezedLabel is measured against
    // its own defaults and not against those of its base. A class new to the tables needs a branch
    // here.
    if (cls == QLatin1String("QPushButton"))
        return std::make_unique<QPushButton>();
    if (cls == QLatin1String("QToolButton"))
        return std::make_unique<QToolButton>();
    if (cls == QLatin1String("QCheckBox"))
        return std::make_unique<QCheckBox>();
    if (cls == QLatin1String("QRadioButton"))
        return std::make_unique<QRadioButton>();
    if (cls == QLatin1String("QGroupBox"))
        return std::make_unique<QGroupBox>();
    if (cls == QLatin1String("QLabel"))
        return std::make_unique<QLabel>();
    if (cls == QLatin1String("QComboBox"))
        return std::make_unique<QComboBox>();
    if (cls == QLatin1String("QLineEdit"))
        return std::make_unique<QLineEdit>();
    if (cls == QLatin1String("QTextEdit"))
        return std::make_unique<QTextEdit>();
    if (cls == QLatin1String("QListWidget"))
        return std::make_unique<QListWidget>();
    if (cls == QLatin1String("QSpinBox"))
        return std::make_unique<QSpinBox>();
    if (cls == QLatin1String("QDoubleSpinBox"))
        return std::make_unique<QDoubleSpinBox>();
    if (cls == QLatin1String("QDateEdit"))
        return std::make_unique<QDateEdit>();
    if (cls == QLatin1String("QTimeEdit"))
        return std::make_unique<QTimeEdit>();
    if (cls == QLatin1String("QFrame"))
        return std::make_unique<QFrame>();
    if (cls == QLatin1String("QStackedWidget"))
        return std::make_unique<QStackedWidget>();
    if (cls == QLatin1String("SqueezedLabel"))
        return std::make_unique<SqueezedLabel>();
    if (cls == QLatin1String("ExtendedLineEdit"))
        return std::make_unique<ExtendedLineEdit>();
    ADD_FAILURE() << "no fresh widget of class " << qPrintable(cls);
    // After the failure has been recorded, a plain widget lets the caller carry on without a null
    // check. Readers for specific classes then give empty text for it.
    return std::make_unique<QWidget>();
}

// The fresh widget as the control's own settings make it where they bring others along: a line's shape brings its
// size policy, a spin box's range its start value.
void alignFresh(QWidget* fresh, QWidget* control)
{
    // Labels, text edits, lists and stacked widgets are frames too, so this applies to them as
    // well. As the shape is copied from the control, the frame shape is effectively checked only
    // where the row gives it.
    if (auto* line = qobject_cast<QFrame*>(fresh); line && qobject_cast<QFrame*>(control))
        line->setFrameShape(qobject_cast<QFrame*>(control)->frameShape());
    // A new spin box starts at 0, and setting a range pulls the value inside it: with 5..60 the
    // fresh one moves to 5. A control left at its lower end is thus not reported as differing from
    // the default.
    if (auto* spin = qobject_cast<QSpinBox*>(fresh))
        spin->setRange(qobject_cast<QSpinBox*>(control)->minimum(), qobject_cast<QSpinBox*>(control)->maximum());
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(fresh)) {
        auto* source = qobject_cast<QDoubleSpinBox*>(control);
        // Decimals come first because setRange() rounds the limits to the current number of
        // decimals. With the default of two, a limit of 0.001 would become 0.
        spin->setDecimals(source->decimals());
        spin->setRange(source->minimum(), source->maximum());
    }
}

// What a control shows as its own caption.
QString captionOf(QWidget* widget)
{
    // For an input field the caption is its content, and for a combo box or list the number of
    // entries. An empty result therefore also says that the field starts empty.
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* box = qobject_cast<QGroupBox*>(widget))
        return box->title();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    if (auto* edit = qobject_cast<ExtendedLineEdit*>(widget))
        return edit->text();
    if (auto* edit = qobject_cast<QTextEdit*>(widget))
        return edit->toPlainText();
    // An empty box counts as having no caption; one with three entries gives "3 items", which a
    // row has to quote to pass.
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->count() == 0 ? QString() : QStringLiteral("%1 items").arg(combo->count());
    if (auto* list = qobject_cast<QListWidget*>(widget))
        return list->count() == 0 ? QString() : QStringLiteral("%1 items").arg(list->count());
    return QString();
}

// A caption column naming a label: `label_N` ["text"] [(rR cC [R×C][, ...])].
struct CaptionLabel {
    QString name;
    // Separates a label whose text the row gives as "" from one whose text it leaves open. Both
    // have an empty text field, but only the first is compared.
    bool hasText = false;
    QString text;
    QString cell; // empty: column 0 of the field's row
};

CaptionLabel parseCaptionLabel(const QString& caption)
{
    CaptionLabel label;
    // "`label_7` "Port:" (r2 c0 1×2)" gives the name label_7, the text Port: and the cell "r2 c0
    // 1×2".
    label.name = caption.section(QLatin1Char('`'), 1, 1);
    label.hasText = caption.contains(QLatin1Char('"'));
    label.text = quoted(caption);
    // The cell must come right after the opening bracket and end at a comma or the closing one, so
    // a bracket with other words leaves the cell empty and the column 0 rule applies.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("\\((r\\d+ c\\d+(?: \\d+\u00d7\\d+)?)[,)]")).match(caption);
    if (m.hasMatch())
        label.cell = m.captured(1);
    return label;
}

const std::map<QString, QString>& labelPolicies()
{
    // Size policies of caption labels, keyed by object name without backticks, since the lookup
    // uses the label's objectName(). The map is filled on the first call.
    static const std::map<QString, QString> policies = {
#define SORN_FORM_LABEL_POLICY(label, policy) {QString::fromUtf8(label), QString::fromUtf8(policy)},
#include "tests/sorntest/data/main_form_label_policies.def"
#undef SORN_FORM_LABEL_POLICY
    };
    return policies;
}

using MainFormTableTest = MainFormTest;

// Goes through the control table once. An EXPECT failure lets the row continue, while a failed
// ASSERT leaves the whole test, so the rows after it are not checked.
TEST_F(MainFormTableTest, EveryControlHasTheClassCaptionCellAndPropertiesOfItsRow)
{
    for (const ControlRow& row : controlRows) {
        const QString object = bare(row.object);
        const QString cls = bare(row.cls);
        // Adds the object and its cell to failures raised in this pass, including those from the
        // parsers, which do not know the row.
        SCOPED_TRACE(qPrintable(object + QLatin1Char(' ') + text(row.cell)));
        const Place place = parsePlace(text(row.cell), text(row.grid));
        const Cell& cell = place.item;
        // Only rows that say where the box stands get this check. The box is itself an item of an
        // outer layout, so it is looked up like a control, with a null widget and the box as the
        // layout.
        if (!place.boxCell.layout.isEmpty()) {
            QLayout* box = layout(place.box);
            ASSERT_NE(box, nullptr);
            auto [grid, index] = holderOf(&window, nullptr, box);
            ASSERT_NE(grid, nullptr);
            EXPECT_EQ(describe(placeOf(grid, index)), describe(place.boxCell));
        }

        // A spacer is not a widget and has no object name to search for, so it is reached through
        // its position and the row's remaining checks are skipped.
        if (cls == QLatin1String("QSpacerItem")) {
            QLayout* holder = layout(cell.layout);
            ASSERT_NE(holder, nullptr);
            auto* grid = qobject_cast<QGridLayout*>(holder);
            QLayoutItem* item = grid ? grid->itemAtPosition(cell.row, cell.column) : holder->itemAt(cell.index);
            ASSERT_TRUE(item && item->spacerItem());
            // itemAtPosition() also returns an item that merely covers the cell from a
            // neighbouring one, so the starting cell and the spans still have to be compared.
            EXPECT_EQ(describe(placeOf(holder, holder->indexOf(item))), describe(cell));
            // "40×20, Expanding×Minimum: pushes the rest left" gives the size 40×20 and the policy
            // Expanding×Minimum. Text after the colon is explanation and is not read.
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("^(\\d+\u00d7\\d+), (\\w+\u00d7\\w+)(?::|$)"))
                    .match(text(row.properties));
            ASSERT_TRUE(m.hasMatch());
            EXPECT_EQ(sizeText(item->sizeHint()), m.captured(1));
            EXPECT_EQ(policyText(item->spacerItem()->sizePolicy()), m.captured(2));
            continue;
        }

        // Parsed before the control is looked up, so an unknown phrase is reported even when the
        // control does not exist.
        Expectations expected = parseProperties(text(row.properties));
        QWidget* control = widget(object);
        if (!control)
            continue;
        // Compares the object's actual class, so a subclass does not pass for its base. The fresh
        // widget below is chosen by the same name.
        EXPECT_STREQ(control->metaObject()->className(), qPrintable(cls));

        auto [holder, index] = holderOf(&window, control);
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(describe(placeOf(holder, index)), describe(cell));

        const QString caption = text(row.caption);
        // A leading backtick means that the column names a separate label; otherwise it quotes the
        // text that the control shows itself.
        if (caption.startsWith(QLatin1Char('`'))) {
            // A caption label stands in column 0 of its field's row (or in the cell the row gives), in the grid that
            // holds the field or its box.
            const CaptionLabel expectedLabel = parseCaptionLabel(caption);
            auto* label = widget<QLabel>(expectedLabel.name);
            if (!label)
                continue;
            if (expectedLabel.hasText) {
                EXPECT_EQ(label->text(), expectedLabel.text);
            }
            // With a separate label the control must show nothing of its own: a line edit starts
            // without text and a combo box without entries.
            EXPECT_EQ(captionOf(control), QString());
            // Labels stand in the grid, but the field may sit in a box inside that grid. Then the
            // box takes the field's place in the comparison, one level up.
            QLayout* grid = holder;
            int fieldIndex = index;
            if (!qobject_cast<QGridLayout*>(grid)) {
                // std::tie assigns to the two existing variables; a structured binding would
                // declare new ones that end with this block.
                std::tie(grid, fieldIndex) = holderOf(&window, nullptr, holder);
                ASSERT_NE(grid, nullptr);
            }
            auto [labelHolder, labelIndex] = holderOf(&window, label);
            // Rows and columns can be compared only within one grid, so a label held by another
            // layout ends the test here.
            ASSERT_EQ(labelHolder, grid);
            const Cell fieldPlace = placeOf(grid, fieldIndex);
            const Cell labelPlace = placeOf(grid, labelIndex);
            if (!expectedLabel.cell.isEmpty()) {
                EXPECT_EQ(describe(labelPlace), describe(parseCell(expectedLabel.cell, grid->objectName())));
            } else {
                // Together the two checks say that the label's rows include the field's row. A
                // label at row 2 spanning 2 covers rows 2 and 3: a field in row 3 passes as 4 > 3,
                // one in row 4 fails as 4 > 4 is false.
                EXPECT_LE(labelPlace.row, fieldPlace.row);
                EXPECT_GT(labelPlace.row + labelPlace.rowSpan, fieldPlace.row);
                EXPECT_EQ(labelPlace.column, 0);
            }
            // A label's policy can come from the control's row and from the policy table. If both
            // give one they must agree, and the table's then serves as the expected value.
            auto prose = labelPolicies().find(label->objectName());
            if (prose != labelPolicies().end()) {
                EXPECT_TRUE(expected.labelPolicy.isEmpty() || expected.labelPolicy == prose->second);
                expected.labelPolicy = prose->second;
            }
            const QSizePolicy labelDefault = QLabel().sizePolicy();
            EXPECT_EQ(policyText(label->sizePolicy()),
                      expected.labelPolicy.isEmpty() ? policyText(labelDefault) : expected.labelPolicy);
        } else {
            // A caption column without quotes gives an empty text, so the row then demands that
            // the control shows no caption.
            EXPECT_EQ(captionOf(control), quoted(caption));
            EXPECT_TRUE(expected.labelPolicy.isEmpty());
        }

        // Stands for the defaults of properties that the row leaves out. It has to be aligned with
        // the control before anything is read from it.
        const std::unique_ptr<QWidget> fresh = freshWidget(cls);
        alignFresh(fresh.get(), control);
        if (!expected.fontFamily.isEmpty()) {
            // Starts from the default font and changes only the family. Because the whole
            // description is compared, a size or weight set on the control would show up as a
            // difference.
            QFont font = fresh->font();
            font.setFamily(expected.fontFamily);
            expected.values.emplace_back(QStringLiteral("font"), font.toString());
        }
        for (const Deviation& deviation : deviations) {
            if (object == QLatin1String(deviation.object))
                expected.values.emplace_back(QString::fromUtf8(deviation.family), QString::fromUtf8(deviation.value));
        }
        // Runs through the known properties and not just those the row gives, which is how an
        // unmentioned change is noticed. Where neither widget has the property, both texts are
        // empty and match. Where the row gives a property that the control lacks, the empty text
        // fails against the value.
        for (const Family& family : families()) {
            const QString actual = family.read(control);
            auto given = std::find_if(expected.values.begin(), expected.values.end(),
                                      [&](const auto& value) { return value.first == QLatin1String(family.name); });
            if (given != expected.values.end())
                EXPECT_EQ(actual, given->second) << family.name;
            else
                EXPECT_EQ(actual, family.read(fresh.get())) << family.name << " is not the default";
        }
        // The loop above looks only for names it knows, so a misspelt family would go unnoticed
        // there. This check from the other side reports it.
        for (const auto& value : expected.values) {
            EXPECT_TRUE(std::any_of(families().begin(), families().end(), [&](const Family& f) {
                return value.first == QLatin1String(f.name);
            })) << qPrintable(value.first);
        }

        if (!expected.emptyCell.isEmpty()) {
            // Without a layout name the empty cell lies in the layout that directly holds the
            // control, which must then be a grid.
            const Cell empty = parseCell(expected.emptyCell, cell.layout);
            auto* grid = qobject_cast<QGridLayout*>(layout(empty.layout));
            ASSERT_NE(grid, nullptr);
            // Null means that no item covers the cell, including one that spans into it from
            // elsewhere.
            EXPECT_EQ(grid->itemAtPosition(empty.row, empty.column), nullptr) << "cell not empty";
        }
    }
}

// Covers the items placed directly in a grid, which have no field-and-caption row of their own.
// The steps per row are to find the item by position or name, check its kind and spacings, then
// compare its place.
TEST_F(MainFormTableTest, NestedLayoutsLinesAndSpacersStandInTheirCells)
{
    for (const CellRow& row : cellRows) {
        const QString item = text(row.item);
        SCOPED_TRACE(qPrintable(item));
        const Cell cell = parseCell(text(row.cell), text(row.grid));
        auto* grid = qobject_cast<QGridLayout*>(layout(cell.layout));
        ASSERT_NE(grid, nullptr);

        if (item == QLatin1String("spacer")) {
            QLayoutItem* found = grid->itemAtPosition(cell.row, cell.column);
            ASSERT_TRUE(found && found->spacerItem());
            EXPECT_EQ(describe(placeOf(grid, grid->indexOf(found))), describe(cell));
            continue;
        }
        // The backticks divide the text into kind, name and remainder: "grid `grid_2`, vertical
        // spacing 4" gives the kind "grid", the name "grid_2" and the single spacing "vertical
        // spacing 4".
        const QString name = item.section(QLatin1Char('`'), 1, 1);
        const QString kind = item.section(QLatin1Char('`'), 0, 0).trimmed();
        const QStringList spacings = item.section(QLatin1Char('`'), 2).split(QStringLiteral(", "), Qt::SkipEmptyParts);
        int index = -1;
        // A name without a kind may belong to a widget, such as a line, or to a layout, so the
        // widget is tried first. With a kind given it must be a layout.
        if (kind.isEmpty() && window.findChild<QWidget*>(name)) {
            index = grid->indexOf(window.findChild<QWidget*>(name));
        } else {
            QLayout* nested = layout(name);
            ASSERT_NE(nested, nullptr);
            const char* expectedClass = kind == QLatin1String("grid")             ? "QGridLayout"
                                        : kind == QLatin1String("horizontal box") ? "QHBoxLayout"
                                        : kind == QLatin1String("vertical box")   ? "QVBoxLayout"
                                                                                  : nullptr;
            // No expected class means that the kind was left out or is not one of the three known;
            // the second case fails and prints the word.
            if (expectedClass)
                EXPECT_STREQ(nested->metaObject()->className(), expectedClass);
            else
                EXPECT_TRUE(kind.isEmpty()) << qPrintable(kind);
            index = grid->indexOf(static_cast<QLayoutItem*>(nested));
            for (const QString& spacing : spacings) {
                const QRegularExpressionMatch m =
                    QRegularExpression(QStringLiteral("^(vertical|horizontal) spacing (\\d+)$")).match(spacing);
                if (!m.hasMatch())
                    continue; // the table's explanation after the colon
                // Only grids have separate vertical and horizontal spacings, so a row that gives
                // one of them also requires the nested layout to be a grid.
                auto* nestedGrid = qobject_cast<QGridLayout*>(nested);
                ASSERT_NE(nestedGrid, nullptr);
                EXPECT_EQ(m.captured(1) == QLatin1String("vertical") ? nestedGrid->verticalSpacing()
                                                                     : nestedGrid->horizontalSpacing(),
                          m.captured(2).toInt())
                    << qPrintable(spacing);
            }
        }
        // indexOf() gives -1 for an item that stands elsewhere. Stopping here names the grid it is
        // missing from instead of comparing a place that does not exist.
        ASSERT_GE(index, 0) << "not in " << qPrintable(cell.layout);
        EXPECT_EQ(describe(placeOf(grid, index)), describe(cell));
    }
}

// Checks each section's button and page together: the button's text, cell and parent, and then
// that its page is in the main stack. Which position the page has there is left to the next test.
TEST_F(MainFormTableTest, SectionButtonsStandInTheColumnAndTheirPagesInTheStack)
{
    auto* column = qobject_cast<QGridLayout*>(layout(QStringLiteral("gridLayout_38")));
    ASSERT_NE(column, nullptr);
    for (const SectionRow& row : sectionRows) {
        SCOPED_TRACE(row.object);
        auto* button = widget<QPushButton>(bare(row.object));
        ASSERT_NE(button, nullptr);
        // The button's text must equal the quoted part of the caption; other words in that column
        // are not compared.
        EXPECT_EQ(button->text(), quoted(text(row.caption)));
        EXPECT_EQ(describe(placeOf(column, column->indexOf(button))),
                  describe(parseCell(text(row.cell), "gridLayout_38")));
        EXPECT_EQ(button->parentWidget(), ui.scrollAreaWidgetContents);
        auto* page = widget(bare(row.page));
        ASSERT_NE(page, nullptr);
        EXPECT_GE(ui.stackedWidgetMain->indexOf(page), 0);
    }
}

TEST_F(MainFormTableTest, PagesStandInTheStackInTheirOrder)
{
    // Equal counts rule out a page that the table does not know. ASSERT is used because the loop
    // below calls through the page pointer, and the stack returns null for an index it does not
    // have.
    ASSERT_EQ(ui.stackedWidgetMain->count(), static_cast<int>(std::size(pageRows)));
    for (const PageRow& row : pageRows)
        EXPECT_EQ(ui.stackedWidgetMain->widget(row.order - 1)->objectName(), bare(row.page)) << row.order;
}

TEST_F(MainFormTableTest, TabWidgetsAndTheBarcodeStackHoldTheirPagesInOrderWithTheirTitles)
{
    // Container, holder and page names are used as they stand, without bare(), so this table must
    // write them without backticks.
    for (const TabRow& row : tabRows) {
        SCOPED_TRACE(row.page);
        auto* holder = widget(text(row.holder));
        auto* page = widget(text(row.page));
        ASSERT_TRUE(holder && page);
        if (row.title) {
            auto* tabs = widget<QTabWidget>(text(row.container));
            ASSERT_NE(tabs, nullptr);
            // The holder may be a parent at any depth and need not be the direct one.
            EXPECT_TRUE(holder->isAncestorOf(tabs));
            EXPECT_EQ(tabs->indexOf(page), row.index);
            EXPECT_EQ(tabs->tabText(row.index), text(row.title));
        } else {
            auto* stack = widget<QStackedWidget>(text(row.container));
            ASSERT_NE(stack, nullptr);
            EXPECT_TRUE(holder->isAncestorOf(stack));
            EXPECT_EQ(stack->indexOf(page), row.index);
        }
    }
    // The rows above prove only that the listed tabs exist. Counting from the form's side also
    // finds a tab without a row, and a tab widget missing from the table, for which the count of
    // rows is 0.
    for (auto* tabs : window.findChildren<QTabWidget*>()) {
        const int rows = std::count_if(std::begin(tabRows), std::end(tabRows), [&](const TabRow& row) {
            return row.title && text(row.container) == tabs->objectName();
        });
        EXPECT_EQ(tabs->count(), rows) << qPrintable(tabs->objectName());
    }
    // Catches a tab widget without tabs or rows, which would pass the loop above as 0 equals 0,
    // and one that has gone from the form.
    EXPECT_EQ(window.findChildren<QTabWidget*>().size(), 5);
    // The loop above covers tab widgets only, so an extra page in this stack is noticed by its
    // fixed count. Adding a page means changing the number here along with the table.
    EXPECT_EQ(ui.stackedWidgetBarcodes->count(), 3);
}

} // namespace
