# The real program over a game folder of the benchmark's own (<build>/content/vtframe): a client game and a
# user interface that draw real-size screens, and a renderer that draws nothing as the baseline. The
# pictures are written by the benchmark into each run's home folder.
set(VT_FRAME_GAME ${CMAKE_BINARY_DIR}/content/vtframe)
foreach(module cgame_frame:cgamex86_64 ui_frame:uix86_64 noop_renderer:vantrix_tdg_noop_x86_64)
  string(REPLACE ":" ";" parts ${module})
  list(GET parts 0 source)
  list(GET parts 1 output)
  add_library(bench_${source} MODULE ${CMAKE_SOURCE_DIR}/bench/frame/${source}.cpp)
  set_property(TARGET bench_${source} PROPERTY COMPILE_OPTIONS -O2 -fvisibility=hidden ${VT_WARNINGS})
  set_property(TARGET bench_${source} PROPERTY LINK_OPTIONS "")
  target_include_directories(bench_${source} PRIVATE ${CMAKE_SOURCE_DIR}/src/include)
  set_target_properties(bench_${source} PROPERTIES PREFIX "" OUTPUT_NAME ${output} SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${VT_FRAME_GAME})
  add_dependencies(bench_frame bench_${source})
endforeach()
target_sources(bench_frame PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/client/client_process.cpp
  ${CMAKE_SOURCE_DIR}/tests/e2e/server/server_process.cpp)
target_include_directories(bench_frame PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e/client ${CMAKE_SOURCE_DIR}/tests/e2e/server
  ${CMAKE_SOURCE_DIR}/bench/frame)
target_link_libraries(bench_frame PRIVATE vt_client vt_testclient util)
add_dependencies(bench_frame vt_test_content vantor vt_renderer_opengl)
target_compile_definitions(bench_frame PRIVATE VT_EXECUTABLE="$<TARGET_FILE:vantor>"
  SV_CONTENT_DIR="${CMAKE_BINARY_DIR}/content")
