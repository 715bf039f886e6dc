# The Check procedure and the version rules: plain C++ on the core library,
# no Qt, so that the tests run them without a window. The dialog links it.
add_library(kyxcheck STATIC
  "${CMAKE_CURRENT_LIST_DIR}/check_procedure.cpp" "${CMAKE_CURRENT_LIST_DIR}/check_procedure.h"
  "${CMAKE_CURRENT_LIST_DIR}/version_rules.cpp" "${CMAKE_CURRENT_LIST_DIR}/version_rules.h"
  "${CMAKE_CURRENT_LIST_DIR}/module_directory.cpp" "${CMAKE_CURRENT_LIST_DIR}/module_directory.h")
kyx_apply_compile_options(kyxcheck)
target_link_libraries(kyxcheck PUBLIC kyxcore)
