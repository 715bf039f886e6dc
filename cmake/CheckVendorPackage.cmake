# Checks a vendor's image package at build time and copies it where the
# resource table embeds it: the package must be valid for the program's own
# reader (mkpackage info) and of the type of the place it goes to.
#
#   cmake -DMKPACKAGE=<tool> -DPACKAGE=<file> -DTYPE=<boot|app|customization|firmware|dashboard>
#         -DOUTPUT=<copy> -P CheckVendorPackage.cmake
foreach(var MKPACKAGE PACKAGE TYPE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckVendorPackage.cmake needs -D${var}=...")
  endif()
endforeach()

# A copy checked earlier must not outlive a failed check.
file(REMOVE "${OUTPUT}")

# The copy is checked, so the bytes embedded are the bytes checked. It keeps
# the file's name, which the reader consults for old dashboard packages.
get_filename_component(dir "${OUTPUT}" DIRECTORY)
get_filename_component(name "${PACKAGE}" NAME)
set(checked "${dir}/checking/${name}")
file(MAKE_DIRECTORY "${dir}/checking")
file(COPY_FILE "${PACKAGE}" "${checked}")

execute_process(COMMAND "${MKPACKAGE}" info "${checked}"
  RESULT_VARIABLE status OUTPUT_VARIABLE info ERROR_VARIABLE errors)
# What the tool says about the copy is said of the user's file.
string(REPLACE "${checked}" "${PACKAGE}" info "${info}")
string(REPLACE "${checked}" "${PACKAGE}" errors "${errors}")
if(NOT status EQUAL 0)
  file(REMOVE "${checked}")
  message(FATAL_ERROR "The vendor package ${PACKAGE} is not valid (mkpackage info exits with ${status}):\n${info}${errors}")
endif()

# mkpackage prints the type as "type: <name> (<number>)"; the names are
# those of ImageTypeName (BOOT, APP, customization, firmware, dashboard).
string(REGEX MATCH "\ntype: ([A-Za-z]+) \\(" found "\n${info}")
string(TOLOWER "${CMAKE_MATCH_1}" found_type)
if(NOT found_type STREQUAL TYPE)
  set(hint "")
  if(TYPE STREQUAL "dashboard" AND found_type STREQUAL "firmware")
    set(hint "\nA dashboard package without a file kind is recognised by two units and \"KWDA\" in its path: name it KWDA.bin.")
  endif()
  file(REMOVE "${checked}")
  message(FATAL_ERROR "The vendor package ${PACKAGE} is of the type ${found_type}, not ${TYPE}.${hint}\n${info}")
endif()

file(RENAME "${checked}" "${OUTPUT}")
