/*
 * Holds the error texts to their exact wording and the tables to their exact size. Texts are read
 * only through the public records: a record of the wanted kind is filled with a code and an empty
 * own text, and its description is compared. The checks complete each other: sample rows fix
 * wording, codes in the gaps must have no text, and a sweep over each range counts the rows, so
 * that one added or dropped anywhere in it shows up. Parameter texts get a sample and a count of
 * their own.
 */
#include "foundation/error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Serves as the sign that a code has no row. If the library's wording changed and this did not,
// the sweep would take every code for a row and count 200 instead of 22 for the first range.
const std::wstring notAvailable = L"Описание ошибки недоступно";

enum class Kind { Error, Sorn, Scale, ScaleLP, Tiklib, PayCard };

// A new kind needs a case here: without one it would fall through to the plain record at the end
// and be tested against the shared texts only.
std::unique_ptr<Lum::Error> makeRecord(Kind kind)
{
    switch (kind) {
    case Kind::Sorn:
        return std::make_unique<Lum::SornError>();
    case Kind::Scale:
        return std::make_unique<Lum::ScaleError>();
    case Kind::ScaleLP:
        return std::make_unique<Lum::ScaleLPError>();
    case Kind::Tiklib:
        return std::make_unique<Lum::TiklibError>();
    case Kind::PayCard:
        return std::make_unique<Lum::PayCardError>();
    case Kind::Error:
        break;
    }
    return std::make_unique<Lum::Error>();
}

std::wstring describe(Kind kind, int code)
{
    std::unique_ptr<Lum::Error> record = makeRecord(kind);
    // The empty text matters, since any other would be returned in place of the table's. Parameter
    // 0 stands for no parameter error.
    record->init(code, 0, L"");
    return record->codeDescription();
}

} // namespace

TEST(ErrorTexts, CodeTextsAreVerbatim)
{
    struct Row {
        Kind kind;
        int code;
        // A pointer is enough, as string literals live for the whole run. The comparison has a
        // std::wstring on its other side, so it compares characters, not addresses.
        const wchar_t* text;
    };
    // A sample, not the whole table, but it has the first and the last code of every kind's range.
    // Texts are compared character by character, so any change of wording or spelling in the
    // library needs the same change here. Some codes share one text, such as -4102 and -4104 or
    // -11084 and -11086; each keeps a row of its own.
    const Row rows[] = {
        {Kind::Error, 0, L"Ошибок нет"},
        {Kind::Error, -6, L"Недопустимое значение"},
        {Kind::Error, -10, L"Неверная последовательность команд"},
        {Kind::Error, -15, L"Некорректные данные от устройства"},
        {Kind::Error, -21, L"Соединение разорвано"},
        {Kind::Error, -25, L"Ошибка работы с файлом"},
        {Kind::Error, -199, L"Неопознанная ошибка"},
        {Kind::Sorn, -3800, L"В ККТ нет денег для выплаты"},
        {Kind::Sorn, -3814, L"Операция после скидки/надбавки невозможна"},
        {Kind::Sorn, -3828, L"Смена закрыта - операция невозможна"},
        {Kind::Sorn, -3842, L"ККТ заблокирована, ждет ввода пароля доступа к ФП"},
        {Kind::Sorn, -3860, L"Режим не поддерживается"},
        {Kind::Sorn, -3877, L"Неверный номер маршрута"},
        {Kind::Sorn, -3896, L"Сумма не наличных оплат превышает сумму чека"},
        {Kind::Sorn, -3908, L"Переполнение ФП"},
        {Kind::Sorn, -3920, L"В ККТ произведено уже 20 активизаций ЭКЛЗ/ФН"},
        {Kind::Sorn, -3932, L"Неверный тип чека"},
        {Kind::Sorn, -3944, L"Буфер принтера ПД пустой"},
        {Kind::Sorn, -3959, L"Сторнируемое количество больше проданного"},
        {Kind::Sorn, -3971, L"Операция невозможна, недостаточно питания"},
        {Kind::Sorn, -3997, L"Неверная разница во времени между двумя операциями ФН"},
        {Kind::Sorn, -4030, L"Отчет о состоянии отчетов прерван. Устраните неисправность и повторите печать отчета"},
        {Kind::Sorn, -4105, L"Не удалось установить соединение с удалённым ПК"},
        {Kind::Sorn, -4101, L"Отсутствую данные в буфере ККТ"},
        {Kind::Sorn, -4102, L"Ошибка GSM-модуля"},
        {Kind::Sorn, -4104, L"Ошибка GSM-модуля"},
        {Kind::Sorn, -3930, L"Переполнение буфера чека"},
        {Kind::Sorn, -3957, L"Переполнение буфера чека"},
        {Kind::Sorn, -3956, L"Весовой штрих-код с количеством <> 1.000"},
        {Kind::Sorn, -3962, L"Norda Plus 3 заблокировано с ПК"},
        {Kind::Sorn, -3981, L"В ФН есть не отправленные ФД"},
        {Kind::Sorn, -3872,
         L"Невозможно закрыть чек данным типом оплаты (в чеке присутствуют операции без контроля наличных)"},
        {Kind::Sorn, -3843, L"Заводской номер / MAC-адрес уже задан"},
        {Kind::Scale, -2700, L"Специфическая ошибка протокола"},
        {Kind::Scale, -2705, L"Неверное значение массы тары"},
        {Kind::Scale, -2805, L"Ошибка при попытки установки нуля"},
        {Kind::Scale, -2810, L"Режим градуировки блокирован градуировочным переключателем"},
        {Kind::Scale, -2815, L"Неверный номер канала"},
        {Kind::Scale, -2816, L"Нет ответа от АЦП"},
        {Kind::ScaleLP, -2001, L"Неверный PLU"},
        {Kind::ScaleLP, -2023, L"Неверный Тип Товара"},
        {Kind::ScaleLP, -2028, L"Неверная Цена"},
        {Kind::ScaleLP, -2033, L"Вес нестабилен"},
        {Kind::ScaleLP, -2099, L"Неизвестная ошибка оборудования"},
        {Kind::ScaleLP, -2021, L"Недопустимое Сообщение"},
        {Kind::Tiklib, -6001, L"Нет бумаги"},
        {Kind::Tiklib, -6010, L"Механическая ошибка ПД принтера"},
        {Kind::Tiklib, -6043, L"Промотка ленты не поддерживается в данной модели оборудования"},
        {Kind::Tiklib, -6053, L"Значение в поле CodePage не поддерживается в данной модели оборудования"},
        {Kind::Tiklib, -6062, L"Неверное значение в поле Copies"},
        {Kind::Tiklib, -6071, L"Значение в поле FontItalic не поддерживается в данной модели оборудования"},
        {Kind::Tiklib, -6080, L"Значение в поле Color не поддерживается в данной модели оборудования"},
        {Kind::Tiklib, -6089, L"Значение в поле LineSpacing не поддерживается в данной модели оборудования"},
        {Kind::Tiklib, -6098, L"Неверное значение в поле DrawerValue"},
        {Kind::Tiklib, -6107, L"Неверное значение в поле FlowControl"},
        {Kind::Tiklib, -6047, L"Печать Штрихкода не поддерживается в данной модели оборудования"},
        {Kind::Tiklib, -6013, L"Превышена допустимая ширина штрихкода"},
        {Kind::PayCard, -10001, L"Ошибка разбора ответа сервера"},
        {Kind::PayCard, -10304, L"Ошибка библиотеки EFTPOS: недопустимая команда"},
        {Kind::PayCard, -11003, L"Недопустимый индекс оператора"},
        {Kind::PayCard, -11012, L"Недопустимая директория внутренней базы данных"},
        {Kind::PayCard, -11021, L"Недопустимое имя"},
        {Kind::PayCard, -11085, L"Недопустимое начисление комиссии"},
        {Kind::PayCard, -11094, L"Недопустимый код точки приема"},
        {Kind::PayCard, -12001, L"Ошибка диалогов"},
        {Kind::PayCard, -12200, L"Ошибка запуска бинарного файла Сбербанка"},
        {Kind::PayCard, -12302, L"В EFTPOS устройстве закончилась бумага"},
        {Kind::PayCard, -12301, L"EFTPOS устройству требуется инкасация"},
        {Kind::PayCard, -11084, L"Недопустимое значение комиссии оператора"},
        {Kind::PayCard, -11086, L"Недопустимое значение комиссии оператора"},
        {Kind::PayCard, -10310, L"Ошибка обмена UCS: не получен пакет 6-0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(describe(row.kind, row.code), row.text);
    }
}

TEST(ErrorTexts, CodesWithoutRowHaveNoText)
{
    struct Row {
        Kind kind;
        int code;
    };
    // Each code lies between the lowest and the highest of its kind, so being in the range is not
    // enough to have a text. For example, -3998 has none although -3997 before it does.
    const Row rows[] = {
        {Kind::Error, -2},       {Kind::Error, -4},       {Kind::Error, -26},      {Kind::Error, -198},
        {Kind::Sorn, -3806},     {Kind::Sorn, -3812},     {Kind::Sorn, -3998},     {Kind::Sorn, -4000},
        {Kind::Sorn, -4038},     {Kind::Sorn, -4100},     {Kind::Scale, -2706},    {Kind::Scale, -2800},
        {Kind::ScaleLP, -2002},  {Kind::ScaleLP, -2098},  {Kind::Tiklib, -6049},   {Kind::Tiklib, -6103},
        {Kind::PayCard, -10003}, {Kind::PayCard, -11095}, {Kind::PayCard, -12300},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(describe(row.kind, row.code), notAvailable);
    }
}

TEST(ErrorTexts, EveryTableHasAllItsRows)
{
    struct Range {
        Kind kind;
        int low;
        int high;
        int rows;
    };
    // Both ends are included, and most ranges have gaps: 306 codes but 181 rows for Sorn, 2302
    // codes but 77 rows for PayCard. The shared codes from -199 to 0 are counted once, under
    // Error, because no other range here reaches them. Adding or removing a text means changing
    // the count.
    const Range ranges[] = {
        {Kind::Error, -199, 0, 22},        {Kind::Sorn, -4105, -3800, 181},  {Kind::Scale, -2816, -2700, 22},
        {Kind::ScaleLP, -2099, -2001, 21}, {Kind::Tiklib, -6107, -6001, 79}, {Kind::PayCard, -12302, -10001, 77},
    };
    for (const Range& range : ranges) {
        SCOPED_TRACE(range.low);
        // One record serves the whole sweep, which works because each init replaces the code and
        // text of the one before.
        std::unique_ptr<Lum::Error> record = makeRecord(range.kind);
        int found = 0;
        for (int code = range.low; code <= range.high; ++code) {
            record->init(code, 0, L"");
            // The comparison gives 0 or 1, so the sum is the number of codes that have a text.
            found += record->codeDescription() != notAvailable;
        }
        EXPECT_EQ(found, range.rows);
    }

    Lum::SornError record;
    int found = 0;
    // Starts well below -207, the lowest parameter sampled in the next test, so a row added a
    // little further down would be noticed too. It stops at -1 because 0 has a text of its own,
    // for no error, which would make the count 119.
    for (int param = -300; param < 0; ++param) {
        record.init(-6, param, L"");
        found += record.paramDescription() != notAvailable;
    }
    EXPECT_EQ(found, 118);
}

TEST(ErrorTexts, ParameterTextsNameTheProperty)
{
    struct Row {
        int param;
        const wchar_t* text;
    };
    // The numbering has gaps here too: the sample goes from -200 to -204, and -201 has no text.
    // The wording is fixed as it stands, including the rows that name a product of two properties
    // or a settings string instead of a single property.
    const Row rows[] = {
        {-1, L"Ошибка в свойстве Value"},
        {-18, L"Ошибка в свойстве произведении Price*Quantity"},
        {-36, L"Ошибка в свойстве Timeout"},
        {-60, L"Ошибка в свойстве AccessPassword"},
        {-79, L"Ошибка в свойстве ReceiptLinespacing"},
        {-97, L"Ошибка в свойстве EKLZKPKNumber"},
        {-105, L"Ошибка в свойстве SlipDocCopyShiftVert"},
        {-120, L"Ошибка в свойстве FileOpenMode"},
        {-200, L"Ошибка в свойстве строке настроек"},
        {-204, L"Ошибка в свойстве ModemAddress"},
        {-207, L"Ошибка в свойстве PinPadMode"},
        {-110, L"Ошибка в свойстве Model"},
        {-117, L"Ошибка в свойстве CaptionTable"},
    };
    Lum::SornError record;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.param);
        // The code is -6 in every row, so only the parameter decides which text comes back.
        record.init(-6, row.param, L"");
        EXPECT_EQ(record.paramDescription(), row.text);
    }
}
