# The build tree doubles as an install: programs built here, the test
# programs in their folders included, find a base game folder beside them
# with the one script a start needs.
set(vt_base_dirs ${CMAKE_BINARY_DIR})
file(GLOB_RECURSE vt_test_lists CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*/CMakeLists.txt)
foreach(f ${vt_test_lists})
  get_filename_component(d ${f} DIRECTORY)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${d})
  list(APPEND vt_base_dirs ${CMAKE_BINARY_DIR}/${rel})
endforeach()
foreach(d ${vt_base_dirs})
  if(NOT EXISTS ${d}/vtmod/default.cfg)
    file(MAKE_DIRECTORY ${d}/vtmod)
    file(WRITE ${d}/vtmod/default.cfg "// defaults of the build tree's stand-in game folder\n")
  endif()
endforeach()
