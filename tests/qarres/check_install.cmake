# Installs the build into a fresh prefix and checks that qarres, both manual pages and the bash
# completion land where a system looks for them, and that the completion completes.
set(prefix ${WORK}/install)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(file bin/qarres share/man/man1/qarres.1 share/man/man1/torvex.1
             share/bash-completion/completions/qarres)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND ${prefix}/bin/qarres --version OUTPUT_VARIABLE version RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT version MATCHES "^qarres ")
  message(FATAL_ERROR "the installed qarres does not run: ${version}")
endif()
execute_process(
  COMMAND bash -c "source '${prefix}/share/bash-completion/completions/qarres'; COMP_WORDS=(qarres ex); COMP_CWORD=1; _qarres; echo \"\${COMPREPLY[*]}\"; COMP_WORDS=(qarres export L --for); COMP_CWORD=3; _qarres; echo \"\${COMPREPLY[*]}\"; COMP_WORDS=(qarres ls /BI); COMP_CWORD=2; _qarres; echo \"\${COMPREPLY[*]}\""
  OUTPUT_VARIABLE completions RESULT_VARIABLE result)
if(NOT completions STREQUAL "export\n--format\n/BIGPIC /BIGPIC1 /BIGPIC2\n")
  message(FATAL_ERROR "the completion completes wrongly: [${completions}]")
endif()
file(REMOVE_RECURSE ${prefix})
