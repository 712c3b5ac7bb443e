/* The C API from a C program: the header compiles as C11 and the library serves a plain C host. */
#include <stdio.h>
#include <wchar.h>

#include "bindings/sorn_api.h"

static int passed;
static int failed;

/* Counts a failure and carries on, so one broken expectation doesn't hide the later ones. The
   do/while shell makes it a single statement that is safe under an unbraced if. */
#define CHECK(condition)                                                                                               \
    do {                                                                                                               \
        if (condition) {                                                                                               \
            ++passed;                                                                                                  \
        } else {                                                                                                       \
            ++failed;                                                                                                  \
            printf("%s:%d: failed: %s\n", __FILE__, __LINE__, #condition);                                             \
        }                                                                                                              \
    } while (0)

static void ignoreScannerData(const unsigned char* data, int size)
{
    (void)data;
    (void)size;
}

static void nullHandleGivesMinusOne(void)
{
    /* Marker values: a refused call must leave the caller's outputs as they were, not merely
       return -1. */
    int value = 5;
    wchar_t buf[4] = {L'x'};
    CHECK(get_ResultCode(NULL, &value) == -1 && value == 5);
    CHECK(get_DriverName(NULL, buf, 4) == -1 && buf[0] == L'x');
    CHECK(get_DriverName(NULL, NULL, 0) == -1);
    CHECK(OpenCheck(NULL) == -1);
    CHECK(ReadFile_(NULL) == -1);
    CHECK(put_Time(NULL, 12, 30, 0) == -1);
    CHECK(get_DeviceSingleSettingAsInt(NULL, L"Model", &value) == -1);
    CHECK(put_ScannerEventHandlerFunc(NULL, ignoreScannerData) == -1);
}

static void textGettersFillCallerBuffers(void)
{
    void* object = CreateSornInterface(15);
    /* One element more than the size passed below, so the last L'x' shows a write past the given
       size. */
    wchar_t two[3] = {L'x', L'x', L'x'};
    wchar_t whole[32];
    CHECK(object != NULL);
    if (!object)
        return;
    /* With no buffer the getter gives the size needed, terminator included: 17 characters and the
       null make 18. */
    CHECK(get_DriverName(object, NULL, 0) == 18);
    /* A short buffer still yields the full size, 18, so a host can tell its text was cut. Size 2
       leaves room for one character and the null. */
    CHECK(get_DriverName(object, two, 2) == 18);
    CHECK(two[0] == L'В' && two[1] == 0 && two[2] == L'x');
    CHECK(get_DriverName(object, whole, 32) == 18 && wcscmp(whole, L"ВЭРК: Драйвер ККТ") == 0);
    CHECK(get_Version(object, whole, 32) == 12 && wcscmp(whole, L"9.12.2.6311") == 0);
    /* Release takes the address of the handle because it also nulls it; the second release below
       then gets a null handle and must leave it null. */
    ReleaseSornInterface(&object);
    CHECK(object == NULL);
    ReleaseBaseInterface(&object);
    CHECK(object == NULL);
}

static void tablesAreReachable(void)
{
    CHECK(hex_symbols[10] == 'A');
    CHECK(WinToVerk[0xC0] == 0x80);
    CHECK(wcscmp(vkey_as_str[0x70], L"VK_F1") == 0);
    CHECK(vkey_shift_as_char[1][0x02] == L'!');
    CHECK(vkey_spec_scan[0x3B] == 1);
    /* The table starts at code 0x80, hence the subtraction. */
    CHECK(cyrilic_smb[0x86 - 0x80][3] == 0x0E);
}

int main(void)
{
    nullHandleGivesMinusOne();
    textGettersFillCallerBuffers();
    tablesAreReachable();
    printf("%d passed, %d failed\n", passed, failed);
    /* The exit status carries the result to whatever ran the program. */
    return failed == 0 ? 0 : 1;
}
