/*
 * Describes every kind of member signature once, so that the class declarations and the C API can
 * be generated from one member list. A list entry names a shape, and the including code pastes
 * that name onto a prefix: put_X with shape put_int becomes int put_X(int value). A new shape
 * therefore needs all four macros, and their parameter names have to agree. Nothing here produces
 * code until a list is expanded.
 */
#pragma once

// The argument shapes of facade/isorn_members.def. For a shape S:
//   SORN_RESULT_S          the member's result type
//   SORN_PARAMS_S          the member's parameters
//   SORN_HANDLE_PARAMS_S   the same behind the handle of the C API (void* handle first)
//   SORN_ARGS_S            the parameter names, for forwarding
// Plain C reads this too (the C API): there the handler objects are opaque.

#include <stddef.h>

#ifdef __cplusplus
namespace Lum {
// Declarations are enough, because the shapes use these classes only through pointers.
class AbstractErrorHandler;
class AbstractScannerEventHandler;
} // namespace Lum
// The leading :: lets the name resolve in whatever namespace the macro is expanded.
#define SORN_HANDLER_TYPE(name) ::Lum::name
#else
// Together with the star in the parameter macros this gives void* in C, which has no classes to
// name.
#define SORN_HANDLER_TYPE(name) void
#endif

// Members return an int status even when they read something; the value itself comes back through
// a pointer parameter.
#define SORN_RESULT_op int
#define SORN_RESULT_get_int int
#define SORN_RESULT_put_int int
#define SORN_RESULT_get_double int
#define SORN_RESULT_put_double int
#define SORN_RESULT_get_text int
#define SORN_RESULT_put_text int
#define SORN_RESULT_get_ptr int
#define SORN_RESULT_put_ptr int
#define SORN_RESULT_get_time int
#define SORN_RESULT_put_time int
#define SORN_RESULT_get_date int
#define SORN_RESULT_put_date int
#define SORN_RESULT_get_setting_text int
#define SORN_RESULT_put_setting_text int
#define SORN_RESULT_get_setting_int int
#define SORN_RESULT_put_setting_int int
#define SORN_RESULT_get_setting_double int
#define SORN_RESULT_put_setting_double int
#define SORN_RESULT_put_error_handler int
#define SORN_RESULT_put_scanner_handler int
// Declared in facade/isorn.h; the C API does not export this member.
#define SORN_RESULT_release_fn ::Lum::Sorn::ReleaseFunction

#define SORN_PARAMS_op
// A getter writes through the caller's pointer, while the matching put shape takes the value
// itself.
#define SORN_PARAMS_get_int int* value
#define SORN_PARAMS_put_int int value
#define SORN_PARAMS_get_double double* value
#define SORN_PARAMS_put_double double value
// The caller provides the buffer and its size. In C, wchar_t is no keyword but comes from
// stddef.h.
#define SORN_PARAMS_get_text wchar_t* buf, int size
#define SORN_PARAMS_put_text const wchar_t* value
#define SORN_PARAMS_get_ptr void** value
#define SORN_PARAMS_put_ptr void* value
// All three are plain int, so the compiler cannot notice a swapped order: hour, minute, second
// here and day, month, year for dates.
#define SORN_PARAMS_get_time int* hour, int* minute, int* second
#define SORN_PARAMS_put_time int hour, int minute, int second
#define SORN_PARAMS_get_date int* day, int* month, int* year
#define SORN_PARAMS_put_date int day, int month, int year
// Setting shapes take the setting's name first, since one member serves many settings; the rest
// matches the plain shape.
#define SORN_PARAMS_get_setting_text const wchar_t* name, wchar_t* buf, int size
#define SORN_PARAMS_put_setting_text const wchar_t* name, const wchar_t* value
#define SORN_PARAMS_get_setting_int const wchar_t* name, int* value
#define SORN_PARAMS_put_setting_int const wchar_t* name, int value
#define SORN_PARAMS_get_setting_double const wchar_t* name, double* value
#define SORN_PARAMS_put_setting_double const wchar_t* name, double value
// The parameter is called handler, not value, and the forwarding macro has to use the same name.
#define SORN_PARAMS_put_error_handler SORN_HANDLER_TYPE(AbstractErrorHandler) * handler
#define SORN_PARAMS_put_scanner_handler SORN_HANDLER_TYPE(AbstractScannerEventHandler) * handler
#define SORN_PARAMS_release_fn

// Written without SORN_PARAMS_op: that macro is empty, and a comma before it would leave a broken
// parameter list. The release_fn shape is spelled out for the same reason.
#define SORN_HANDLE_PARAMS_op void* handle
// The inner macro is expanded when the result is scanned again, giving void* handle, int* value. A
// change to a parameter list thus reaches the C API by itself.
#define SORN_HANDLE_PARAMS_get_int void* handle, SORN_PARAMS_get_int
#define SORN_HANDLE_PARAMS_put_int void* handle, SORN_PARAMS_put_int
#define SORN_HANDLE_PARAMS_get_double void* handle, SORN_PARAMS_get_double
#define SORN_HANDLE_PARAMS_put_double void* handle, SORN_PARAMS_put_double
#define SORN_HANDLE_PARAMS_get_text void* handle, SORN_PARAMS_get_text
#define SORN_HANDLE_PARAMS_put_text void* handle, SORN_PARAMS_put_text
#define SORN_HANDLE_PARAMS_get_ptr void* handle, SORN_PARAMS_get_ptr
#define SORN_HANDLE_PARAMS_put_ptr void* handle, SORN_PARAMS_put_ptr
#define SORN_HANDLE_PARAMS_get_time void* handle, SORN_PARAMS_get_time
#define SORN_HANDLE_PARAMS_put_time void* handle, SORN_PARAMS_put_time
#define SORN_HANDLE_PARAMS_get_date void* handle, SORN_PARAMS_get_date
#define SORN_HANDLE_PARAMS_put_date void* handle, SORN_PARAMS_put_date
#define SORN_HANDLE_PARAMS_get_setting_text void* handle, SORN_PARAMS_get_setting_text
#define SORN_HANDLE_PARAMS_put_setting_text void* handle, SORN_PARAMS_put_setting_text
#define SORN_HANDLE_PARAMS_get_setting_int void* handle, SORN_PARAMS_get_setting_int
#define SORN_HANDLE_PARAMS_put_setting_int void* handle, SORN_PARAMS_put_setting_int
#define SORN_HANDLE_PARAMS_get_setting_double void* handle, SORN_PARAMS_get_setting_double
#define SORN_HANDLE_PARAMS_put_setting_double void* handle, SORN_PARAMS_put_setting_double
#define SORN_HANDLE_PARAMS_put_error_handler void* handle, SORN_PARAMS_put_error_handler
#define SORN_HANDLE_PARAMS_put_scanner_handler void* handle, SORN_PARAMS_put_scanner_handler
#define SORN_HANDLE_PARAMS_release_fn void* handle

#define SORN_ARGS_op
// Names only, without types, for use inside a call. They must match the SORN_PARAMS_ macro of the
// same shape in spelling and order, or a generated forwarder does not compile or passes values to
// the wrong parameters.
#define SORN_ARGS_get_int value
#define SORN_ARGS_put_int value
#define SORN_ARGS_get_double value
#define SORN_ARGS_put_double value
// A forwarder of this shape passes both names on, so the called member sees the caller's own
// buffer and size.
#define SORN_ARGS_get_text buf, size
#define SORN_ARGS_put_text value
#define SORN_ARGS_get_ptr value
#define SORN_ARGS_put_ptr value
// The get and put shapes share these names, but the first passes pointers on and the second
// values.
#define SORN_ARGS_get_time hour, minute, second
#define SORN_ARGS_put_time hour, minute, second
#define SORN_ARGS_get_date day, month, year
#define SORN_ARGS_put_date day, month, year
#define SORN_ARGS_get_setting_text name, buf, size
#define SORN_ARGS_put_setting_text name, value
#define SORN_ARGS_get_setting_int name, value
#define SORN_ARGS_put_setting_int name, value
#define SORN_ARGS_get_setting_double name, value
#define SORN_ARGS_put_setting_double name, value
// Follows the parameter name of the handler shapes; value would not exist in such a forwarder.
#define SORN_ARGS_put_error_handler handler
#define SORN_ARGS_put_scanner_handler handler
#define SORN_ARGS_release_fn
