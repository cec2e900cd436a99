# The tree keeps the format of its .clang-format: a test names every C++
# file the formatter would change (scripts/check_format.sh, a few seconds).
find_program(OMBREL_BASH bash)
add_test(NAME format_clang_format COMMAND ${OMBREL_BASH} ${PROJECT_SOURCE_DIR}/scripts/check_format.sh
         ${PROJECT_SOURCE_DIR})
set_tests_properties(format_clang_format PROPERTIES LABELS format TIMEOUT 120)
