# Installs the build into a fresh prefix, then runs the installed program there: it must be
# DIR/bin/torvex, and it must start and print its banner.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE installed OUTPUT_VARIABLE install_log ERROR_VARIABLE install_log)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${install_log}")
endif()
if(NOT EXISTS "${PREFIX}/bin/torvex")
  message(FATAL_ERROR "no ${PREFIX}/bin/torvex after cmake --install:\n${install_log}")
endif()
file(MAKE_DIRECTORY "${PREFIX}/run")
execute_process(COMMAND "${PREFIX}/bin/torvex" WORKING_DIRECTORY "${PREFIX}/run"
                RESULT_VARIABLE ran OUTPUT_VARIABLE out)
if(NOT ran EQUAL 0 OR NOT out MATCHES "^TORVEX - picture library tool for QAR\n\n")
  message(FATAL_ERROR "the installed torvex did not run (exit ${ran}):\n${out}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
