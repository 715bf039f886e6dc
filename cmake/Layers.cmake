# The core's layers, from the bottom: common, resources, packages, transport,
# diag, engine, check. The window (app/) sits on top; the simulator (sim/)
# and the tools (tools/) beside, on the layers they use. Each folder builds
# one static library that links the layer right below it, so a library
# reaches its own layer and every layer below, never one above.
#
# Sources include headers as "folder/name.h". Each folder gets an include
# root of its own in the build tree that holds one entry, a link named after
# the folder to the folder itself; a library puts its root on its include
# path and hands it on to whatever links it. A library therefore finds the
# headers of its own folder and of the layers it links and no others: an
# include against the layers (engine/ including app/, common/ including
# transport/) fails to find its header.

# kyx_folder_library(<target>): the project's compile options and the
# include root of the current folder for <target>, a library of that folder.
function(kyx_folder_library target)
  cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME folder)
  set(root "${PROJECT_BINARY_DIR}/include/${folder}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${folder}" SYMBOLIC)
  target_include_directories(${target} PUBLIC "${root}")
  kyx_apply_compile_options(${target})
endfunction()
