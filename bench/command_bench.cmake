# Whole commands of the built program against system baselines; bench/run drives it.
find_package(PNG REQUIRED)
find_package(Threads REQUIRED)
add_executable(command_bench
  ${CMAKE_CURRENT_LIST_DIR}/command_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codec_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fixtures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/growth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lower_bounds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/png_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/processes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table.cpp)
target_include_directories(command_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(command_bench PRIVATE torvex_library torvex_bmp torvex_codec PNG::PNG
                      Threads::Threads)
torvex_warnings(command_bench)
add_dependencies(command_bench torvex qarres)
