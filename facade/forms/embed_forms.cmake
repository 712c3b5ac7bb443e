# Writes OUTPUT, a C++ source holding the served forms of FORMS_DIR as string constants, so the library carries
# them without reading files at run time. Each form is copied byte for byte into a raw string literal.
set(forms
    Settings settings.xml
    ECRParams ecr_params.xml
    SearchPage search_page.xml
    ServicePage service_page.xml)
set(delimiter "sorn_form")

set(body "// Generated from facade/forms/*.xml by facade/forms/embed_forms.cmake; edit the XML files instead.\n\n")
string(APPEND body "#include \"facade/forms/stored_forms.h\"\n\n")
string(APPEND body "namespace Lum {\nnamespace Sorn {\nnamespace SettingsForms {\n\n")
string(APPEND body "const StoredForm storedForms[storedFormCount] = {\n")
list(LENGTH forms length)
math(EXPR last "${length} - 1")
foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET forms ${i} name)
    list(GET forms ${j} file)
    file(READ ${FORMS_DIR}/${file} text)
    string(FIND "${text}" ")${delimiter}\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${file} holds the literal's delimiter")
    endif()
    string(APPEND body "    {\"${name}\", R\"${delimiter}(${text})${delimiter}\"},\n")
endforeach()
string(APPEND body "};\n\n} // namespace SettingsForms\n} // namespace Sorn\n} // namespace Lum\n")
file(WRITE ${OUTPUT} "${body}")
