# Checks that every include of our own points down the layers (see ARCHITECTURE.md): each folder
# may include only the folders listed for it. Every folder of the two programs, the fuzz targets
# and the benchmarks is checked. Run as: cmake -DSOURCE_DIR=... -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)
set(program_layers "app;runtime;viewer;library;video;graphics;bmp;codec;png;platform/dos"
    "platform/pc;platform/display;platform/keyboard;platform/byte_io")
set(allowed_png "png")
set(allowed_platform/dos "platform/dos;platform/byte_io")
set(allowed_platform/pc "platform/pc;platform/byte_io")
set(allowed_platform/display
    "platform/display;platform/dos;platform/pc;platform/keyboard;platform/byte_io;png")
set(allowed_codec "codec;platform/byte_io")
set(allowed_bmp "bmp;codec;platform/byte_io")
set(allowed_library "library;bmp;codec;platform/dos;platform/byte_io")
set(allowed_video "video;platform/pc;platform/dos;platform/byte_io")
set(allowed_graphics "graphics;video;bmp;platform/pc;platform/dos;platform/byte_io")
set(allowed_viewer "viewer;library;graphics;video;platform/dos;platform/keyboard")
# What every front end shares: it knows the library, never the screen.
set(allowed_runtime "runtime;library;bmp;codec;platform/dos;platform/byte_io")
set(allowed_app ${program_layers})
# qarres works on libraries and image files; it has no screen.
set(allowed_app/qarres
    "app/qarres;runtime;library;bmp;codec;png;platform/dos;platform/byte_io;sheet_font")
# The studio's server is a front end of its own over qarres's operations and the viewer's screen.
set(allowed_studio "studio;app/qarres;runtime;viewer;library;graphics;video;bmp;codec;png"
    "platform/dos;platform/pc;platform/display;platform/keyboard;platform/byte_io")
# The fuzz targets drive both programs and make their seeds with the tests' file writers.
set(allowed_fuzz ${program_layers} "app/qarres;fuzz;tests;sample_palette")
set(allowed_bench ${program_layers} "bench")

# The folder an included path belongs to: app/qarres and the folders under platform/ are layers
# of their own; a bare file name is a header generated into the build folder.
function(folder_of path out)
  string(REGEX MATCH "^(app/qarres|platform/[^/.]+)" folder "${path}")
  if(NOT folder)
    string(REGEX MATCH "^[^/]+" folder "${path}")
  endif()
  string(REGEX REPLACE "\\.h$" "" folder "${folder}")
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

set(layers png platform/dos platform/pc platform/display codec bmp library video graphics viewer
           runtime app app/qarres studio fuzz bench)
set(failures "")
set(checked 0)
foreach(layer ${layers})
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${layer}/*.cpp" "${SOURCE_DIR}/${layer}/*.h")
  foreach(source ${sources})
    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
    # A file belongs to the deepest layer that holds it (app/qarres, not app).
    folder_of("${shown}" owner)
    if(NOT owner STREQUAL layer)
      continue()
    endif()
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${source}" includes REGEX "^#include \"[^\"]+\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
      folder_of("${included}" folder)
      if(NOT folder IN_LIST allowed_${layer})
        string(APPEND failures "  ${shown} includes ${included}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "includes that point up or sideways:\n${failures}")
endif()
message(STATUS "every include of ${checked} files points down the layers")
