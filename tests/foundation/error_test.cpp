/*
 * Pins down how an error code travels from the place it is raised to the text a caller reads.
 * raiseError logs the code and parameter it was given and throws an exception, and an error record
 * is then filled from that exception, from plain values or from another record. The record answers
 * with its own text if it was given one, otherwise with the text its kind knows for the code,
 * otherwise with a fixed "not available" text. Two rules recur: a nonzero parameter turns an
 * exception's code into -6, and a record filled from plain values keeps its code as given.
 */
#include "foundation/error.h"
#include "foundation/log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// What a record answers when it has neither a text of its own nor one for the code. It is also the
// answer for a parameter its kind has no texts for, even for parameter 0.
const std::wstring notAvailable = L"Описание ошибки недоступно";

// Collects what the library logs while it lives, by putting itself in the place of the current
// sink and putting that one back at the end. Each loop pass makes a new one, so a case sees only
// its own lines. Nested captures must end in reverse order, or a sink already gone would be put
// back.
class CapturedLog : public Lum::Utils::AbstractLogcatSink {
public:
    CapturedLog() : m_previous(Lum::Utils::setLogcatSink(this)) {}
    ~CapturedLog() override { Lum::Utils::setLogcatSink(m_previous); }

    // The level and the tag are dropped. The text carries the line's prefix as well, which is
    // where the tests look for the level.
    void write(int, const char*, const char* text) override { m_lines.emplace_back(text); }

    std::vector<std::string> errorLines() const
    {
        std::vector<std::string> found;
        for (const std::string& line : m_lines) {
            // The bracket that closes the prefix is part of the pattern, so the word counts only
            // right at the start of a message. Other lines logged meanwhile do not disturb the
            // counts.
            if (line.find("] Ошибка ") != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

private:
    Lum::Utils::AbstractLogcatSink* m_previous;
    std::vector<std::string> m_lines;
};

bool endsWith(const std::string& text, const std::string& tail)
{
    // The sizes are compared first because the subtraction is unsigned: with a tail longer than
    // the text it would wrap round, and compare would throw out_of_range.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Gives each record type a plain function with one common signature, so that a table of cases can
// hold it as a pointer. The caller sees only the base class, so the checks go through its virtual
// calls.
template <class Record> std::unique_ptr<Lum::Error> make()
{
    return std::make_unique<Record>();
}

using Factory = std::unique_ptr<Lum::Error> (*)();

} // namespace

TEST(RaiseError, ZeroCodeDoesNothing)
{
    struct Case {
        int param;
        std::wstring text;
    };
    // Neither a parameter nor a text makes an error out of code 0. An exception built directly
    // from 0 and -200 would carry -6, so raiseError has to return before it builds one.
    const Case cases[] = {{0, L""}, {5, L"текст"}, {-200, L""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        CapturedLog log;
        // Starts at a value other than the expected one, so the check below fails unless the call
        // really returned 0.
        int result = -1;
        EXPECT_NO_THROW(result = Lum::raiseError(0, c.param, c.text));
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(log.errorLines().empty());
    }
}

TEST(RaiseError, LogsWhatWasPassedAndThrowsTheMatchingException)
{
    struct Case {
        int code;
        int param;
        std::wstring text;
        std::string logTail;
        int thrownCode;
        bool custom;
    };
    // The log shows the values as passed, the exception those after the parameter rule. With -20
    // and 7 the line ends in "-20.7", yet the exception carries code -6 and parameter 7. The
    // exception type depends on the text alone: a text that is not empty gives the custom one. A
    // positive code such as 3 is thrown as well.
    const Case cases[] = {
        {-3, 5, L"", "] Ошибка -3.5 ()", -6, false},
        {-3925, 0, L"", "] Ошибка -3925.0 ()", -3925, false},
        {-20, 0, L"Нет ответа от ККТ", "] Ошибка -20.0 (Нет ответа от ККТ)", -20, true},
        {-20, 7, L"Нет ответа от ККТ", "] Ошибка -20.7 (Нет ответа от ККТ)", -6, true},
        {3, 0, L"", "] Ошибка 3.0 ()", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logTail);
        CapturedLog log;
        try {
            Lum::raiseError(c.code, c.param, c.text);
            ADD_FAILURE() << "nothing thrown";
        } catch (Lum::Exception& e) {
            EXPECT_EQ(e.code(), c.thrownCode);
            EXPECT_EQ(e.param(), c.param);
            // The exception was caught by reference, so its real type is intact. The pointer form
            // of the cast gives null for a plain exception instead of throwing.
            const auto* custom = dynamic_cast<Lum::CustomDescriptionException*>(&e);
            EXPECT_EQ(custom != nullptr, c.custom);
            // Holds for both types: a plain exception has an empty description, and its cases pass
            // an empty text.
            EXPECT_EQ(e.codeDescription(), c.text);
        }
        const std::vector<std::string> lines = log.errorLines();
        // Must stop the test when it fails, since lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(endsWith(lines[0], c.logTail)) << lines[0];
        EXPECT_NE(lines[0].find(" U T:"), std::string::npos) << "not logged at level 2: " << lines[0];
    }
}

TEST(Exception, ParameterForcesInvalidValueCode)
{
    struct Case {
        int code;
        int param;
        int expected;
    };
    // The sign of the parameter does not matter: 5, -200 and -1 all lead to -6, even where the
    // code was 0. With parameter 0 the code stays, positive or negative.
    const Case cases[] = {{-21, 0, -21}, {-3, 5, -6}, {0, -200, -6}, {-3925, -1, -6}, {4, 0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Lum::Exception plain(c.code, c.param);
        EXPECT_EQ(plain.code(), c.expected);
        EXPECT_EQ(plain.param(), c.param);
        // The text comes before the parameter here, unlike in raiseError.
        Lum::CustomDescriptionException custom(c.code, L"текст", c.param);
        EXPECT_EQ(custom.code(), c.expected);
        EXPECT_EQ(custom.param(), c.param);
    }
}

TEST(Exception, PlainExceptionHasOnlyItsCode)
{
    Lum::Exception e(-21, 0);
    EXPECT_EQ(std::string(e.what()), "KLV Error (-21)");
    // Asked twice on purpose: a repeated call must give the same text, not one that has grown or
    // been used up.
    EXPECT_EQ(std::string(e.what()), "KLV Error (-21)");
    EXPECT_EQ(e.codeDescription(), L"");
    EXPECT_EQ(e.paramDescription(), L"");
}

TEST(Exception, CustomDescriptionShowsItsTextInUtf8)
{
    Lum::CustomDescriptionException e(-20, L"Нет ответа от ККТ");
    EXPECT_EQ(e.codeDescription(), L"Нет ответа от ККТ");
    EXPECT_EQ(e.paramDescription(), L"");
    EXPECT_EQ(std::string(e.what()), "KLV Error (-20 - Нет ответа от ККТ)");
    EXPECT_EQ(std::string(e.what()), "KLV Error (-20 - Нет ответа от ККТ)");

    Lum::CustomDescriptionException withParam(-20, L"x", 5);
    // The message shows the code after the parameter rule, -6 instead of -20, and leaves the
    // parameter 5 out.
    EXPECT_EQ(std::string(withParam.what()), "KLV Error (-6 - x)");
}

TEST(Error, NewRecordReportsNoError)
{
    Lum::Error record;
    EXPECT_EQ(record.code(), 0);
    EXPECT_EQ(record.param(), 0);
    EXPECT_EQ(record.codeDescription(), L"Ошибок нет");
    // Parameter 0 has a text in the register's record only, so a plain record has none to offer
    // even when there is no error.
    EXPECT_EQ(record.paramDescription(), notAvailable);
}

// One record is filled again and again, so each init must also replace the text left by the one
// before.
TEST(Error, InitFromExceptionKeepsOwnTextOrShowsTableText)
{
    Lum::Error record;
    record.init(Lum::Exception(-21, 0));
    EXPECT_EQ(record.code(), -21);
    EXPECT_EQ(record.param(), 0);
    EXPECT_EQ(record.codeDescription(), L"Соединение разорвано");

    // The table has a text for -21, as the check above shows, but the exception's own text wins.
    record.init(Lum::CustomDescriptionException(-21, L"Обрыв связи"));
    EXPECT_EQ(record.code(), -21);
    EXPECT_EQ(record.codeDescription(), L"Обрыв связи");

    record.init(Lum::CustomDescriptionException(-3, L"x", 5));
    // The exception had already turned -3 into -6 when it was built; the record just takes its
    // code.
    EXPECT_EQ(record.code(), -6);
    EXPECT_EQ(record.param(), 5);

    // Caught by reference to the base, as the boundaries do.
    try {
        Lum::raiseError(-20, 0, L"Нет ответа");
    } catch (const Lum::Exception& e) {
        record.init(e);
    }
    // Fails if the text is lost on the way through the base reference, and also if nothing was
    // thrown, as the record would then still hold "x" from the step before.
    EXPECT_EQ(record.codeDescription(), L"Нет ответа");
}

TEST(Error, InitWithValuesTakesThemAsGiven)
{
    Lum::SornError record;
    record.init(-3, 5, L"");
    // Through an exception the same values would have come out as -6. Here the code stays -3
    // beside parameter 5, and the empty text lets the table's text show.
    EXPECT_EQ(record.code(), -3);
    EXPECT_EQ(record.param(), 5);
    EXPECT_EQ(record.codeDescription(), L"Порт недоступен");
}

TEST(Error, ResetClearsCodeParameterAndDescription)
{
    Lum::SornError record;
    // Sets all three values so that each has something to clear. An own text left behind would win
    // over the table's text for code 0.
    record.init(-3807, -5, L"своё");
    record.reset();
    EXPECT_EQ(record.code(), 0);
    EXPECT_EQ(record.param(), 0);
    EXPECT_EQ(record.codeDescription(), L"Ошибок нет");
    EXPECT_EQ(record.paramDescription(), L"Ошибок в параметрах нет");
}

TEST(Error, InitFromOtherRecordCopiesItsResolvedText)
{
    Lum::SornError disabled;
    disabled.init(-11, 0, L"");
    Lum::Error copy;
    copy.init(disabled);
    EXPECT_EQ(copy.code(), -11);
    EXPECT_EQ(copy.codeDescription(), L"Устройство не включено");

    // A plain record has no register texts; the copy still shows the register's text.
    Lum::SornError paper;
    paper.init(-3807, -8, L"");
    Lum::Error paperCopy;
    paperCopy.init(paper);
    EXPECT_EQ(paperCopy.code(), -3807);
    EXPECT_EQ(paperCopy.param(), -8);
    EXPECT_EQ(paperCopy.codeDescription(), L"Нет бумаги");

    Lum::SornError own;
    own.init(-3807, 0, L"своё");
    // Code -3807 lies outside the scale's range, so without the copied text this record would have
    // none to show.
    Lum::ScaleError ownCopy;
    ownCopy.init(own);
    EXPECT_EQ(ownCopy.codeDescription(), L"своё");
}

TEST(Error, CodeDescriptionFollowsTheRangeOfEachDeviceKind)
{
    struct Case {
        const char* kind;
        Factory make;
        int code;
        std::wstring description;
        std::wstring expected;
    };
    // For each kind the rows take both ends of its code range and the codes just beyond, such as
    // -3799, -3800, -4105 and -4106 for SornError. Codes from 0 to -199 are shared: the other
    // kinds answer them too. A code inside a range may still lack a text, as -2 does. An own text
    // wins everywhere, even for a code the kind does not know.
    const Case cases[] = {
        {"Error", make<Lum::Error>, 0, L"", L"Ошибок нет"},
        {"Error", make<Lum::Error>, -6, L"", L"Недопустимое значение"},
        {"Error", make<Lum::Error>, -199, L"", L"Неопознанная ошибка"},
        {"Error", make<Lum::Error>, -2, L"", notAvailable},
        {"Error", make<Lum::Error>, -13, L"", notAvailable},
        {"Error", make<Lum::Error>, -18, L"", notAvailable},
        {"Error", make<Lum::Error>, -19, L"", notAvailable},
        {"Error", make<Lum::Error>, 3, L"", notAvailable},
        {"Error", make<Lum::Error>, -200, L"", notAvailable},
        {"Error", make<Lum::Error>, -3807, L"", notAvailable},
        {"Error", make<Lum::Error>, -3807, L"своё", L"своё"},
        {"SornError", make<Lum::SornError>, -6, L"", L"Недопустимое значение"},
        {"SornError", make<Lum::SornError>, 0, L"", L"Ошибок нет"},
        {"SornError", make<Lum::SornError>, 5, L"", notAvailable},
        {"SornError", make<Lum::SornError>, -200, L"", notAvailable},
        {"SornError", make<Lum::SornError>, -3799, L"", notAvailable},
        {"SornError", make<Lum::SornError>, -3800, L"", L"В ККТ нет денег для выплаты"},
        {"SornError", make<Lum::SornError>, -4105, L"", L"Не удалось установить соединение с удалённым ПК"},
        {"SornError", make<Lum::SornError>, -4106, L"", notAvailable},
        {"SornError", make<Lum::SornError>, -2700, L"", notAvailable},
        {"SornError", make<Lum::SornError>, -3800, L"своё", L"своё"},
        {"SornError", make<Lum::SornError>, -6, L"своё", L"своё"},
        {"ScaleError", make<Lum::ScaleError>, -1, L"", L"Нет связи"},
        {"ScaleError", make<Lum::ScaleError>, -2699, L"", notAvailable},
        {"ScaleError", make<Lum::ScaleError>, -2700, L"", L"Специфическая ошибка протокола"},
        {"ScaleError", make<Lum::ScaleError>, -2816, L"", L"Нет ответа от АЦП"},
        {"ScaleError", make<Lum::ScaleError>, -2817, L"", notAvailable},
        {"ScaleError", make<Lum::ScaleError>, -3800, L"", notAvailable},
        {"ScaleLPError", make<Lum::ScaleLPError>, -25, L"", L"Ошибка работы с файлом"},
        {"ScaleLPError", make<Lum::ScaleLPError>, -2000, L"", notAvailable},
        {"ScaleLPError", make<Lum::ScaleLPError>, -2001, L"", L"Неверный PLU"},
        {"ScaleLPError", make<Lum::ScaleLPError>, -2099, L"", L"Неизвестная ошибка оборудования"},
        {"ScaleLPError", make<Lum::ScaleLPError>, -2100, L"", notAvailable},
        {"ScaleLPError", make<Lum::ScaleLPError>, -2700, L"", notAvailable},
        {"TiklibError", make<Lum::TiklibError>, -20, L"", L"Нет ответа от устройства"},
        {"TiklibError", make<Lum::TiklibError>, -199, L"", L"Неопознанная ошибка"},
        {"TiklibError", make<Lum::TiklibError>, -6000, L"", notAvailable},
        {"TiklibError", make<Lum::TiklibError>, -6001, L"", L"Нет бумаги"},
        {"TiklibError", make<Lum::TiklibError>, -6107, L"", L"Неверное значение в поле FlowControl"},
        {"TiklibError", make<Lum::TiklibError>, -6108, L"", notAvailable},
        {"TiklibError", make<Lum::TiklibError>, -3807, L"", notAvailable},
        {"PayCardError", make<Lum::PayCardError>, -22, L"", L"Ошибка выделения памяти"},
        {"PayCardError", make<Lum::PayCardError>, -10000, L"", notAvailable},
        {"PayCardError", make<Lum::PayCardError>, -10001, L"", L"Ошибка разбора ответа сервера"},
        {"PayCardError", make<Lum::PayCardError>, -12302, L"", L"В EFTPOS устройстве закончилась бумага"},
        {"PayCardError", make<Lum::PayCardError>, -12303, L"", notAvailable},
        {"PayCardError", make<Lum::PayCardError>, -6001, L"", notAvailable},
        {"PayCardError", make<Lum::PayCardError>, -12302, L"своё", L"своё"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.code));
        std::unique_ptr<Lum::Error> record = c.make();
        record->init(c.code, 0, c.description);
        EXPECT_EQ(record->codeDescription(), c.expected);
    }
}

TEST(Error, ParamDescriptionOnlyKnownToTheRegisterRecord)
{
    struct Case {
        const char* kind;
        Factory make;
        int param;
        std::wstring description;
        std::wstring expected;
    };
    // The own text replaces the code's description, never the parameter's: -200 reads the same
    // with it and without it. Parameters -35, -84 and -201 are gaps among the known ones. The
    // other kinds are asked for parameters the register does know, and still have no text.
    const Case cases[] = {
        {"SornError", make<Lum::SornError>, 0, L"", L"Ошибок в параметрах нет"},
        {"SornError", make<Lum::SornError>, -1, L"", L"Ошибка в свойстве Value"},
        {"SornError", make<Lum::SornError>, -18, L"", L"Ошибка в свойстве произведении Price*Quantity"},
        {"SornError", make<Lum::SornError>, -200, L"", L"Ошибка в свойстве строке настроек"},
        {"SornError", make<Lum::SornError>, -200, L"своё", L"Ошибка в свойстве строке настроек"},
        {"SornError", make<Lum::SornError>, -84, L"", notAvailable},
        {"SornError", make<Lum::SornError>, -35, L"", notAvailable},
        {"SornError", make<Lum::SornError>, -201, L"", notAvailable},
        {"SornError", make<Lum::SornError>, 5, L"", notAvailable},
        {"Error", make<Lum::Error>, 0, L"", notAvailable},
        {"Error", make<Lum::Error>, -1, L"", notAvailable},
        {"ScaleError", make<Lum::ScaleError>, 0, L"", notAvailable},
        {"ScaleLPError", make<Lum::ScaleLPError>, -18, L"", notAvailable},
        {"TiklibError", make<Lum::TiklibError>, -1, L"", notAvailable},
        {"PayCardError", make<Lum::PayCardError>, -200, L"", notAvailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.param));
        std::unique_ptr<Lum::Error> record = c.make();
        record->init(-6, c.param, c.description);
        EXPECT_EQ(record->paramDescription(), c.expected);
    }
}
