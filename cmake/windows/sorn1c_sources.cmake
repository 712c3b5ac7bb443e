# The sources of the Windows add-in, relative to addin1c/. Listed, not globbed: a source made for the add-in inside
# libsorn must not reach the Windows build unseen. The test wine.AddinSourcesListed (tests/windows) fails while a
# source of addin1c/ is in none of the three lists.

# The driver entry table: sorn.dll bound by name, and the driver folder from the registry.
set(SORN1C_WINDOWS_TABLE_SOURCES
    sorn_library.cpp
    windows/driver_path.cpp
    windows/sorn_library_loaded.cpp)

# The add-in object, its methods and documents, with its Windows bodies.
set(SORN1C_WINDOWS_SOURCES
    builtin_models_table.cpp
    correction_1c.cpp
    fiscal_helpers_1c.cpp
    fn_operations_1c.cpp
    method_set.cpp
    receipts_1c.cpp
    settings_1c.cpp
    settings_form.cpp
    shifts_1c.cpp
    sorn1c.cpp
    sorn1c_dispatcher.cpp
    text_documents_1c.cpp
    values_1c.cpp
    windows/member_logger.cpp
    windows/settings_form_body.cpp
    windows/sorn1c_platform.cpp)

# Sources of addin1c/ that only the add-in inside libsorn is built from.
set(SORN1C_WINDOWS_LEFT_OUT)
