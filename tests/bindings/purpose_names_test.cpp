/*
 * Checks the exported tables of caption and value names, first as plain arrays and then through
 * the C functions that answer the name of the purpose now set. The array tests count the rows up
 * to the end row, check how ids follow row numbers and compare sampled names. The last test sets a
 * purpose on an object and reads its name back, so each read depends on the put before it. Names
 * are compared letter for letter, so odd spellings are part of what is kept.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bindings/sorn_api.h"

namespace {

// A sample: the index in the array and the id expected there. The two differ in captionNames after
// row 201.
struct Row {
    int row;
    int id;
    const wchar_t* name;
};

// Rows are indexed without a bound check, so samples must lie inside the table; the counting tests
// establish its length.
void expectRows(const SornPurposeName* table, const std::vector<Row>& rows)
{
    for (const Row& r : rows) {
        EXPECT_EQ(table[r.row].id, r.id) << r.row;
        // Leaves only this helper: the samples after a null name are skipped, while the calling
        // test goes on.
        ASSERT_NE(table[r.row].name, nullptr) << r.row;
        EXPECT_EQ(std::wstring(table[r.row].name), r.name) << r.row;
    }
}

// Rows before the end row; the end row is {-1, NULL} and the only negative id.
int rowCount(const SornPurposeName* table)
{
    int n = 0;
    // Any negative id stops the count, and the checks after the loop then insist that it is
    // exactly -1 with a null name.
    while (table[n].id >= 0) {
        EXPECT_NE(table[n].name, nullptr) << n;
        ++n;
    }
    EXPECT_EQ(table[n].id, -1);
    EXPECT_EQ(table[n].name, nullptr);
    return n;
}

std::wstring text(int (*get)(void*, wchar_t*, int), void* handle)
{
    // Filled with # so that a buffer the getter never touched does not pass for an empty name.
    std::vector<wchar_t> buffer(256, L'#');
    const int length = get(handle, buffer.data(), static_cast<int>(buffer.size()));
    // Even an empty name answers 1, as value purpose 395 shows in the last test, so a smaller
    // result is a failure.
    EXPECT_GE(length, 1);
    return std::wstring(buffer.data());
}

} // namespace

TEST(PurposeNameTables, CaptionNamesHoldThreeHundredRowsWith201Twice)
{
    EXPECT_EQ(rowCount(captionNames), 300);
    // Id 201 stands in rows 201 and 202, so every later id is one less than its row: row 299 holds
    // id 298.
    for (int row = 0; row < 300; ++row)
        EXPECT_EQ(captionNames[row].id, row <= 201 ? row : row - 1) << row;
}

TEST(PurposeNameTables, ValueNamesHoldRowsForTheIdsUpTo394)
{
    // No id is repeated here, so row and id are the same number from 0 to 394.
    EXPECT_EQ(rowCount(valueNames), 395);
    for (int row = 0; row < 395; ++row)
        EXPECT_EQ(valueNames[row].id, row) << row;
}

TEST(PurposeNameTables, CaptionNamesReadAsTheRegisterNamesThem)
{
    // Most samples are the ends of numbered runs, which catches a run that is shifted or cut
    // short: cashier passwords 1 to 28 fill rows 6 to 33. A run may continue elsewhere: sections 1
    // to 30 are rows 36 to 65, and 31 to 99 are rows 122 to 190.
    const std::vector<Row> rows = {
        {0, 0, L"1 строка клише"},
        {5, 5, L"6 строка клише"},
        {6, 6, L"Пароль кассира 1"},
        {33, 33, L"Пароль кассира 28"},
        {34, 34, L"Пароль администратора"},
        {35, 35, L"Пароль системного администратора"},
        {36, 36, L"Наименование 1 секции"},
        {65, 65, L"Наименование 30 секции"},
        {66, 66, L"Наименование типа оплаты 2"},
        {68, 68, L"Наименование типа оплаты 4"},
        {69, 69, L"1 строка текста после документа"},
        {88, 88, L"20 строка текста после документа"},
        {89, 89, L"Имя кассира 1"},
        {116, 116, L"Имя кассира 28"},
        {117, 117, L"Имя администратора"},
        {118, 118, L"Имя системного администратора"},
        {119, 119, L"Дата перехода на летнее время"},
        {120, 120, L"Дата перехода на зимнее время"},
        {121, 121, L"Пароль доступа"},
        {122, 122, L"Наименование 31 секции"},
        {190, 190, L"Наименование 99 секции"},
        {191, 191, L"Наименование 1 валюты"},
        {200, 200, L"Наименование 10 валюты"},
        {201, 201, L"Символ разделителя"},
        {202, 201, L"Символ разделителя"},
        {203, 202, L"Наименование 1 налога"},
        {207, 206, L"Наименование 5 налога"},
        {208, 207, L"Наименование скидки/надбавки 1"},
        {223, 222, L"Наименование скидки/надбавки 16"},
        {224, 223, L"Наименование типа оплаты 5"},
        {229, 228, L"Наименование типа оплаты 10"},
        {230, 229, L"21 строка текста после документа"},
        {249, 248, L"40 строка текста после документа"},
        {250, 249, L"MAC-адрес"},
        {254, 253, L"Конфигурационная строка"},
        {256, 255, L"Пароль"},
        {258, 257, L"DNS ОФД"},
        {261, 260, L"Пароль точки доступа Wi-Fi"},
        {264, 263, L"Адрес организации"},
        {265, 264, L"Название организации"},
        {266, 265, L"ИНН кассира 1"},
        {293, 292, L"ИНН кассира 28"},
        {296, 295, L"Пинкод Bluetooth"},
        {299, 298, L"Время снятия отчета с гашением"},
    };
    expectRows(captionNames, rows);
}

TEST(PurposeNameTables, ValueNamesKeepTheirQuotesTyposAndLatinLetters)
{
    // Runs are split here too: taxes 1 to 16 are rows 15 to 30, and 17 to 99 are rows 84 to 166.
    // The fiscal payment types stand out of order, with 6 to 10 at rows 368 to 372 before 2 to 5
    // at 374 to 377.
    const std::vector<Row> rows = {
        {0, 0, L"Номер ККТ в магазине"},
        {1, 1, L"Тип ККТ"},
        {10, 10, L"Печать остатка ФП/ФН в отчете"},
        {15, 15, L"Значение 1 налога"},
        {30, 30, L"Значение 16 налога"},
        {31, 31, L"Тип устройства на порту 1"},
        {36, 36, L"Скорость обмена с портом 3"},
        {44, 44, L"Тип устройства на порту 4"},
        {47, 47, L"Яркость печати на ЧЛ"},
        {76, 76, L"Зарезервировано"},
        {77, 77, L"Зарезервировано"},
        {82, 82, L"Режим перехода на летнее/зимнее время"},
        {83, 83, L"Команда \"Печать строки\" и \"Формирование реквизита\""},
        {84, 84, L"Значение 17 налога"},
        {166, 166, L"Значение 99 налога"},
        {175, 175, L"Множитель 1 валюты"},
        {184, 184, L"Множитель 10 валюты"},
        {185, 185, L"Делитель 1 валюты"},
        {194, 194, L"Делитель 10 валюты"},
        {195, 195, L"Не продолжать работу при разрыве связи с MP3"},
        {202, 202, L"Период печати технологического прогона, сек"},
        {205, 205, L"Максимальное время простоя ЭКЛЗ/ЭЖ/ФН"},
        {213, 213, L"Печать поля \"ИТОГО\" при первой оплате"},
        {214, 214, L"Печать нулевых значений счётчиков и сумматоров в Z-отчёте"},
        {229, 229, L"Режим отображения тиын"},
        {231, 231, L"Поглощать предыдущий не извлечённый чек"},
        {236, 236, L"Скидка/надбавка 1"},
        {251, 251, L"Скидка/надбавка 16"},
        {262, 262, L"Скорость печати для шрифта №1"},
        {267, 267, L"Скорость печати для шрифта №6"},
        {305, 305, L"Тег 1 налога"},
        {310, 310, L"Тег 6 налога"},
        {315, 315, L"Номер налога для 1 секции"},
        {330, 330, L"Номер налога для 16 секции"},
        {331, 331, L"Автоматический вход в режим «РЕГИСТРАЦИЯ»"},
        {332, 332, L"Разрешение автоматической печати «пробного чека» при входе в режим «РЕГИСТРАЦИЯ»"},
        {336, 336, L"«Пробный чек» по клавише [ПС]"},
        {338, 338, L"Cбрасывать дисплей в «0.00» по завершении чека"},
        {345, 345, L"DHCP"},
        {365, 365, L"Порт сервера дигностики"},
        {368, 368, L"Номер фискального типа оплаты 6"},
        {372, 372, L"Номер фискального типа оплаты 10"},
        {374, 374, L"Номер фискального типа оплаты 2"},
        {377, 377, L"Номер фискального типа оплаты 5"},
        {378, 378, L"Версия ФФД"},
        {394, 394, L"Работа в режиме ФР"},
    };
    expectRows(valueNames, rows);
    // 338 begins with the Latin letter C, not the Cyrillic С.
    EXPECT_EQ(valueNames[338].name[0], L'C');
}

TEST(PurposeNameTables, NamesOfTheCurrentPurposesThroughTheCApi)
{
    SornInterface* object = CreateSornInterface(15);
    ASSERT_NE(object, nullptr);
    void* handle = object;

    // Fatal, since after a refused put the getter would answer for some other purpose.
    ASSERT_EQ(put_CaptionPurpose(handle, 201), 0);
    EXPECT_EQ(text(get_CaptionName, handle), L"Символ разделителя");
    // The purpose is an id, not a row: 202 gives the name in row 203, while row 202 still belongs
    // to id 201.
    ASSERT_EQ(put_CaptionPurpose(handle, 202), 0);
    EXPECT_EQ(text(get_CaptionName, handle), L"Наименование 1 налога");
    // One past the highest caption id, 298. The put still succeeds, and the name is empty; a null
    // buffer with size 0 asks for the length alone.
    ASSERT_EQ(put_CaptionPurpose(handle, 299), 0);
    EXPECT_EQ(get_CaptionName(handle, nullptr, 0), 1);

    ASSERT_EQ(put_ValuePurpose(handle, 0), 0);
    EXPECT_EQ(text(get_ValueName, handle), L"Номер ККТ в магазине");
    ASSERT_EQ(put_ValuePurpose(handle, 394), 0);
    EXPECT_EQ(text(get_ValueName, handle), L"Работа в режиме ФР");
    // Likewise one past the last value id, 394; here the text is read as well and must be empty.
    ASSERT_EQ(put_ValuePurpose(handle, 395), 0);
    EXPECT_EQ(get_ValueName(handle, nullptr, 0), 1);
    EXPECT_EQ(text(get_ValueName, handle), L"");

    ReleaseSornInterface(&object);
}
