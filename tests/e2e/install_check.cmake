# Builds the two programs as the README's Install section does (the optimised "install" preset),
# installs them into a fresh prefix, and runs what was installed there: the programs must be
# DIR/bin/torvex and DIR/bin/qarres, compiled with optimisation; the installed torvex must start,
# and draw SLIDESHOW's captions in the font installed beside it, from a directory that has none;
# the manual pages must name every environment variable the programs read, and the docs qarres's
# help points to must be there; qarres serve must find its server's program in DIR/libexec/torvex,
# and qarres itself must not load the HTTP library.
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${what} failed (exit ${code}):\n${out}")
  endif()
endfunction()

run("configuring the optimised build" "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" --preset install
    -B "${BUILD_DIR}")
run("building it" "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target torvex qarres)
file(REMOVE_RECURSE "${PREFIX}")
run("cmake --install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" --strip)
foreach(program bin/torvex bin/qarres libexec/torvex/qarres-serve)
  if(NOT EXISTS "${PREFIX}/${program}")
    message(FATAL_ERROR "no ${PREFIX}/${program} after cmake --install")
  endif()
endforeach()

# Every compilation of the programs' own sources is optimised.
file(STRINGS "${BUILD_DIR}/compile_commands.json" commands REGEX "\"command\": ")
foreach(command IN LISTS commands)
  if(NOT command MATCHES " -O[23s] ")
    message(FATAL_ERROR "an installed program's source compiled without optimisation:\n${command}")
  endif()
endforeach()

# The installed program runs from an empty directory and prints its banner.
set(run_dir "${PREFIX}/run")
file(MAKE_DIRECTORY "${run_dir}")
execute_process(COMMAND "${PREFIX}/bin/torvex" WORKING_DIRECTORY "${run_dir}"
                RESULT_VARIABLE ran OUTPUT_VARIABLE out)
if(NOT ran EQUAL 0 OR NOT out MATCHES "^TORVEX - picture library tool for QAR\n\n")
  message(FATAL_ERROR "the installed torvex did not run (exit ${ran}):\n${out}")
endif()

# serve is the server's program, started by qarres in its place from where it was installed; no
# other command pays for loading the HTTP library.
execute_process(COMMAND "${PREFIX}/bin/qarres" serve --help WORKING_DIRECTORY "${run_dir}"
                RESULT_VARIABLE ran OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT ran EQUAL 0 OR NOT out MATCHES "^usage: qarres serve ")
  message(FATAL_ERROR "the installed qarres serve --help failed (exit ${ran}):\n${out}${err}")
endif()
# The server's program does load it, which shows that ldd's list would name it.
foreach(program bin/qarres libexec/torvex/qarres-serve)
  execute_process(COMMAND ldd "${PREFIX}/${program}" RESULT_VARIABLE ran OUTPUT_VARIABLE libraries)
  if(NOT ran EQUAL 0)
    message(FATAL_ERROR "ldd ${PREFIX}/${program} failed (exit ${ran})")
  endif()
  string(FIND "${libraries}" "httplib" found)
  if(program STREQUAL "bin/qarres" AND NOT found EQUAL -1)
    message(FATAL_ERROR "the installed qarres loads the HTTP library:\n${libraries}")
  elseif(program MATCHES "qarres-serve" AND found EQUAL -1)
    message(FATAL_ERROR "ldd names no HTTP library for the server's program:\n${libraries}")
  endif()
endforeach()

# SLIDESHOW's page, as a PNG file, with the caption in the installed font, and once more with
# that font taken away: the captions must have made a difference, and only the second run may
# say that the font is missing.
file(COPY "${SOURCE_DIR}/samples/SPIDER.BMP" "${SOURCE_DIR}/samples/QARVGA.PAL"
     DESTINATION "${run_dir}")
run("ADD of a sample" "${PREFIX}/bin/torvex" ADD SPIDER.BMP WORKING_DIRECTORY "${run_dir}")
function(slideshow page errors)
  file(REMOVE "${run_dir}/TORVEX01.PNG")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                          "${PREFIX}/bin/torvex" SLIDESHOW
                  WORKING_DIRECTORY "${run_dir}" RESULT_VARIABLE code ERROR_VARIABLE err
                  OUTPUT_VARIABLE out)
  if(NOT code EQUAL 0 OR NOT EXISTS "${run_dir}/TORVEX01.PNG")
    message(FATAL_ERROR "the installed torvex's SLIDESHOW failed (exit ${code}):\n${out}${err}")
  endif()
  file(SHA256 "${run_dir}/TORVEX01.PNG" hash)
  set(${page} "${hash}" PARENT_SCOPE)
  set(${errors} "${err}" PARENT_SCOPE)
endfunction()
slideshow(with_font with_font_errors)
if(with_font_errors MATCHES "font8x8.fnt")
  message(FATAL_ERROR "the installed torvex did not find its font:\n${with_font_errors}")
endif()
file(REMOVE "${PREFIX}/share/torvex/font8x8.fnt")
slideshow(without_font without_font_errors)
if(with_font STREQUAL without_font OR NOT without_font_errors MATCHES "torvex: font8x8.fnt: ")
  message(FATAL_ERROR "SLIDESHOW's captions do not come from the installed font:\n"
                      "${without_font_errors}")
endif()

# Every environment variable the programs read is in a manual page.
file(GLOB_RECURSE sources "${SOURCE_DIR}/app/*.cpp" "${SOURCE_DIR}/library/*.cpp"
     "${SOURCE_DIR}/platform/*.cpp" "${SOURCE_DIR}/video/*.cpp" "${SOURCE_DIR}/graphics/*.cpp"
     "${SOURCE_DIR}/viewer/*.cpp" "${SOURCE_DIR}/codec/*.cpp" "${SOURCE_DIR}/bmp/*.cpp")
set(variables)
foreach(source IN LISTS sources)
  file(STRINGS "${source}" reads REGEX "getenv\\(\"TORVEX_[A-Z0-9_]+\"\\)")
  foreach(line IN LISTS reads)
    string(REGEX REPLACE ".*getenv\\(\"(TORVEX_[A-Z0-9_]+)\"\\).*" "\\1" variable "${line}")
    list(APPEND variables "${variable}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES variables)
if(NOT variables)
  message(FATAL_ERROR "no environment variable found in the sources: the search is wrong")
endif()
file(READ "${PREFIX}/share/man/man1/torvex.1" torvex_page)
file(READ "${PREFIX}/share/man/man1/qarres.1" qarres_page)
foreach(variable IN LISTS variables)
  string(FIND "${torvex_page}${qarres_page}" ".B ${variable}\n" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "no installed manual page describes ${variable}")
  endif()
endforeach()

foreach(doc qarres-ls.md qarres-ls.schema.json)
  if(NOT EXISTS "${PREFIX}/share/doc/torvex/${doc}")
    message(FATAL_ERROR "${doc}, to which qarres's help points, is not installed")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
