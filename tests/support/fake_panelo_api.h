#pragma once

// The scripting interface of the fake "libpanelo.so" that the tests load in place of the settings-dialog engine.
//
// The fake exports ShowUDrvProperties (not in the "no_entry" variant), `fake_panelo_api`, which returns the table
// below, and three plain counters for the loader's own tests: `int fake_panelo_calls()`,
// `const wchar_t* fake_panelo_last_form()` (null for a null form name) and `void* fake_panelo_last_driver()`.
//
// Until reset is called the fake touches nothing it is handed (the loader's tests pass a mere address) and answers
// 1 for a driver, 0 for none. After reset(answer) a call with a driver drives it through its virtual table the way
// the engine does:
//   1. fetches the form the call names (a null name asks with the empty name) with GetFormData, first into 8192
//      characters, then again into the size the driver asked for when that was more;
//   2. runs the scripted steps in order;
//   3. returns answer.
// Every fetch and step leaves a record, the form of step 1 first. A call with a null driver answers 0 and records
// nothing. Text results are fetched like forms (8192 characters, then the size asked for).

#ifdef __cplusplus
extern "C" {
#endif

enum FakePaneloStepKind {
    FakePaneloForm,          // GetFormData(name)
    FakePaneloMethod,        // ExecuteMethod(name)
    FakePaneloGetInt,        // ExecuteGetter(name, int*)
    FakePaneloGetDouble,     // ExecuteGetter(name, double*)
    FakePaneloGetText,       // ExecuteGetter(name, buffer, size)
    FakePaneloSetInt,        // ExecuteSetter(name, intValue)
    FakePaneloSetDouble,     // ExecuteSetter(name, doubleValue)
    FakePaneloSetText,       // ExecuteSetter(name, text)
    FakePaneloStatus,        // get_StatusDescription(buffer, size)
    FakePaneloInfoLine,      // get_InfoLine(buffer, size)
    FakePaneloDoTest,        // DoTest()
    FakePaneloDeviceEnabled, // get_BaseDriver()->get_DeviceEnabled(int*)
};

struct FakePaneloRecord {
    int kind;
    int result;         // what the last call of the step returned
    int intValue;       // what an int getter or get_DeviceEnabled wrote (-7 before the call)
    double doubleValue; // what the double getter wrote (-7 before the call)
    int fetches;        // calls a text step made: 1, or 2 when the first buffer was short
    int lastSize;       // the buffer size of the last of them
};

struct FakePaneloApi {
    // Forgets the script and the records and makes the fake drive its driver, answering answer.
    void (*reset)(int answer);
    // Appends a step; name and text are copied (either may be null, and is passed on as null).
    void (*addStep)(int kind, const wchar_t* name, int intValue, double doubleValue, const wchar_t* text);
    int (*calls)();
    // The form name of the last call; null when it was null.
    const wchar_t* (*lastForm)();
    int (*recordCount)();
    // Records of out-of-range indexes are all zero.
    struct FakePaneloRecord (*record)(int index);
    // The text a text step received; empty for other steps.
    const wchar_t* (*recordText)(int index);
};

const struct FakePaneloApi* fake_panelo_api(void);

#ifdef __cplusplus
}
#endif
