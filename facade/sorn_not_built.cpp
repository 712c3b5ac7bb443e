/*
 * Defines the members listed in sorn_not_built.def, whose bodies all end in notBuilt(), run
 * through the operation, getter or setter wrapper that suits the member's shape.
 */
#include <string>

#include "facade/sorn.h"
#include "facade/sorn_log_text.h"

namespace Lum {
namespace Sorn {

namespace {

// Takes the parameters by reference and does nothing, which keeps unused ones from raising
// compiler warnings.
template <typename... Args> void ignore(const Args&...)
{
}

} // namespace

// __func__ is expanded outside the lambda, so it gives the member's name and not operator().
#define SORN_FRAME_op return operation(__func__, [this] { return notBuilt(); })
#define SORN_FRAME_GETTER return getter(__func__, [this] { return notBuilt(); })
#define SORN_FRAME_get_int SORN_FRAME_GETTER
#define SORN_FRAME_get_double SORN_FRAME_GETTER
#define SORN_FRAME_get_text SORN_FRAME_GETTER
#define SORN_FRAME_get_time SORN_FRAME_GETTER
#define SORN_FRAME_get_date SORN_FRAME_GETTER
// The text is built from the parameter names value, hour, day and so on, which the SORN_PARAMS
// lists must therefore use.
#define SORN_FRAME_SETTER(text) return setter(__func__, text, [this] { return notBuilt(); })
#define SORN_FRAME_put_int SORN_FRAME_SETTER(argText(value))
#define SORN_FRAME_put_double SORN_FRAME_SETTER(argText(value))
#define SORN_FRAME_put_ptr SORN_FRAME_SETTER(argText(static_cast<const void*>(value)))
#define SORN_FRAME_put_time SORN_FRAME_SETTER(timeText(hour, minute, second))
#define SORN_FRAME_put_date SORN_FRAME_SETTER(dateText(day, month, year))

// The shape is pasted onto each prefix: put_time picks SORN_FRAME_put_time, which logs through
// timeText.
#define SORN_NOT_BUILT(name, shape)                                                                                    \
    SORN_RESULT_##shape Sorn::name(SORN_PARAMS_##shape)                                                                \
    {                                                                                                                  \
        ignore(SORN_ARGS_##shape);                                                                                     \
        SORN_FRAME_##shape;                                                                                            \
    }
#include "facade/sorn_not_built.def"

} // namespace Sorn
} // namespace Lum
