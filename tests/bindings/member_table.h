/*
 * Turns the member list into text rows that a test can loop over, by including it with macros that
 * quote each column.
 */
#pragma once

#include <cstring>
#include <string>
#include <vector>

namespace SornTest {

// One line of facade/isorn_members.def, as text.
struct MemberRow {
    int position;
    // True for entries written with SORN_BASE_MEMBER.
    bool base;
    const char* name;
    const char* shape;
    const char* cname;
    // True only where the capi column reads exactly "capi".
    bool exported;
    const char* jni;
};

inline const std::vector<MemberRow>& memberRows()
{
    static const std::vector<MemberRow> rows = {
#define SORN_BASE_MEMBER(pos, name, shape, cname, capi, jni)                                                           \
    {pos, true, #name, #shape, #cname, std::strcmp(#capi, "capi") == 0, #jni},
#define SORN_MEMBER(pos, name, shape, cname, capi, jni)                                                                \
    {pos, false, #name, #shape, #cname, std::strcmp(#capi, "capi") == 0, #jni},
#include "facade/isorn_members.def"
    };
    return rows;
}

} // namespace SornTest
