/*
 * Supplies an implementation of the driver interface whose members do no work, but record which
 * one ran and whether it received the agreed arguments. The overrides are generated from the
 * member list, and an entry's shape selects both the arguments a caller passes and the check the
 * member makes. Both sides use the one ProbeArgs object, so pointers can be compared by address. A
 * test calls a member with the PROBE_ARGS list of its shape and then reads lastPosition and
 * argumentsMatched.
 */
#pragma once

#include <stdexcept>
#include <type_traits>

#include "facade/isorn.h"

namespace SornTest {

// The arguments every probe call passes; a member checks that it received exactly these (the same values and the
// same addresses), so a call that reached it through a forwarding layer proves the arguments went through unchanged.
struct ProbeArgs {
    int intIn = 4711;
    double doubleIn = 2.5;
    // The three values differ so that swapped arguments are noticed: 22 arriving where 11 is
    // expected fails the check.
    int in1 = 11, in2 = 22, in3 = 33;
    int intOut = 0, out1 = 0, out2 = 0, out3 = 0;
    double doubleOut = 0.0;
    void* ptrOut = nullptr;
    int marker = 0;
    // Points into this same object, as the two handlers below do. A copy would keep pointing into
    // the original, so probe() hands out a reference.
    void* ptrIn = &marker;
    wchar_t buf[8] = {};
    int size = 8;
    const wchar_t* text = L"текст";
    const wchar_t* name = L"Model";
    // Only an address to compare: no handler object lives there, so nothing may be called through
    // it.
    Lum::AbstractErrorHandler* errorHandler = reinterpret_cast<Lum::AbstractErrorHandler*>(&in1);
    Lum::AbstractScannerEventHandler* scannerHandler = reinterpret_cast<Lum::AbstractScannerEventHandler*>(&in2);
};

inline ProbeArgs& probe()
{
    // One instance for the whole program, even when several source files include this header;
    // without that the addresses would not match.
    static ProbeArgs args;
    return args;
}

// The argument list of a probe call for each shape, after the object or handle.
#define PROBE_ARGS_op
// Each list brings its own leading comma, so it can directly follow the object: slot(object
// PROBE_ARGS_op) passes one argument and slot(object PROBE_ARGS_put_int) two.
#define PROBE_ARGS_get_int , &SornTest::probe().intOut
#define PROBE_ARGS_put_int , SornTest::probe().intIn
#define PROBE_ARGS_get_double , &SornTest::probe().doubleOut
#define PROBE_ARGS_put_double , SornTest::probe().doubleIn
#define PROBE_ARGS_get_text , SornTest::probe().buf, SornTest::probe().size
#define PROBE_ARGS_put_text , SornTest::probe().text
#define PROBE_ARGS_get_ptr , &SornTest::probe().ptrOut
#define PROBE_ARGS_put_ptr , SornTest::probe().ptrIn
#define PROBE_ARGS_get_time , &SornTest::probe().out1, &SornTest::probe().out2, &SornTest::probe().out3
#define PROBE_ARGS_put_time , SornTest::probe().in1, SornTest::probe().in2, SornTest::probe().in3
// A date is three ints like a time, so it reuses the same list; in1, which is the hour there,
// arrives as the day.
#define PROBE_ARGS_get_date PROBE_ARGS_get_time
#define PROBE_ARGS_put_date PROBE_ARGS_put_time
#define PROBE_ARGS_get_setting_text , SornTest::probe().name, SornTest::probe().buf, SornTest::probe().size
#define PROBE_ARGS_put_setting_text , SornTest::probe().name, SornTest::probe().text
#define PROBE_ARGS_get_setting_int , SornTest::probe().name, &SornTest::probe().intOut
#define PROBE_ARGS_put_setting_int , SornTest::probe().name, SornTest::probe().intIn
#define PROBE_ARGS_get_setting_double , SornTest::probe().name, &SornTest::probe().doubleOut
#define PROBE_ARGS_put_setting_double , SornTest::probe().name, SornTest::probe().doubleIn
#define PROBE_ARGS_put_error_handler , SornTest::probe().errorHandler
#define PROBE_ARGS_put_scanner_handler , SornTest::probe().scannerHandler
#define PROBE_ARGS_release_fn

// What a member checks of its arguments, by shape.
#define PROBE_CHECK_op true
// The checks use the parameter names that SORN_PARAMS_ gives the shape, such as value, buf or
// hour, so a renamed parameter must be renamed here too.
#define PROBE_CHECK_get_int (value == &probe().intOut)
#define PROBE_CHECK_put_int (value == probe().intIn)
#define PROBE_CHECK_get_double (value == &probe().doubleOut)
#define PROBE_CHECK_put_double (value == probe().doubleIn)
// Compares the buffer's address, not its contents; nothing is written to it.
#define PROBE_CHECK_get_text (buf == probe().buf && size == probe().size)
#define PROBE_CHECK_put_text (value == probe().text)
#define PROBE_CHECK_get_ptr (value == &probe().ptrOut)
#define PROBE_CHECK_put_ptr (value == probe().ptrIn)
#define PROBE_CHECK_get_time (hour == &probe().out1 && minute == &probe().out2 && second == &probe().out3)
#define PROBE_CHECK_put_time (hour == probe().in1 && minute == probe().in2 && second == probe().in3)
#define PROBE_CHECK_get_date (day == &probe().out1 && month == &probe().out2 && year == &probe().out3)
#define PROBE_CHECK_put_date (day == probe().in1 && month == probe().in2 && year == probe().in3)
#define PROBE_CHECK_get_setting_text (name == probe().name && buf == probe().buf && size == probe().size)
#define PROBE_CHECK_put_setting_text (name == probe().name && value == probe().text)
#define PROBE_CHECK_get_setting_int (name == probe().name && value == &probe().intOut)
#define PROBE_CHECK_put_setting_int (name == probe().name && value == probe().intIn)
#define PROBE_CHECK_get_setting_double (name == probe().name && value == &probe().doubleOut)
#define PROBE_CHECK_put_setting_double (name == probe().name && value == probe().doubleIn)
#define PROBE_CHECK_put_error_handler (handler == probe().errorHandler)
// Accepts any handler: the comma expression stores it for the caller to look at and then yields
// true.
#define PROBE_CHECK_put_scanner_handler (rememberScanner(handler), true)
#define PROBE_CHECK_release_fn true

// A driver object that records which member ran; each member answers its own position, so a caller can also tell
// that the member's result came back unchanged.
class ProbeSorn : public Lum::Sorn::ISorn {
public:
    ~ProbeSorn() override
    {
        // The flag belongs to the caller and must outlive the probe; it shows whether and when the
        // object was deleted.
        if (destroyed)
            *destroyed = true;
    }

    int lastPosition = 0;
    bool argumentsMatched = false;
    // Makes every generated member throw instead of returning.
    bool throwing = false;
    bool* destroyed = nullptr;
    Lum::AbstractScannerEventHandler* scannerHandler = nullptr;
    int scannerCalls = 0;

private:
    template <typename Result> Result hit(int position, bool matched)
    {
        // Recorded before the throw, so a caller can still see which member was reached when
        // throwing is set.
        lastPosition = position;
        argumentsMatched = matched;
        if (throwing)
            throw std::runtime_error("probe");
        // The branch must be chosen at compile time: nullptr does not convert to int, nor a
        // position to a pointer.
        if constexpr (std::is_same_v<Result, int>)
            return position;
        else
            return nullptr;
    }

    void rememberScanner(Lum::AbstractScannerEventHandler* handler)
    {
        scannerHandler = handler;
        ++scannerCalls;
    }

public:
// The check is an argument of hit and so is evaluated before it runs; a scanner handler is
// therefore remembered even when the member then throws.
#define SORN_MEMBER(pos, name, shape, cname, capi, jni)                                                                \
    SORN_RESULT_##shape name(SORN_PARAMS_##shape) override                                                             \
    {                                                                                                                  \
        return hit<SORN_RESULT_##shape>(pos, PROBE_CHECK_##shape);                                                     \
    }
#include "facade/isorn_members.def"
};

} // namespace SornTest
