# check_docs.cmake against small reference folders: it passes when the committed copy matches
# what the build wrote, ignores a picture the built reference no longer names (a removed
# gauge's, left in the build folder), and fails on a picture whose bytes differ.
#   cmake -DCHECK=<check_docs.cmake> -DWORK=<scratch folder> -P check_docs_test.cmake
file(REMOVE_RECURSE ${WORK})
foreach(side built committed)
  file(WRITE ${WORK}/${side}/gauges.md "## lamp\n\n![lamp with its mouse areas](gauges/lamp.png)\n")
  file(WRITE ${WORK}/${side}/gauges/lamp.png "lamp pixels")
endforeach()
file(WRITE ${WORK}/built/gauges/removed.png "a gauge since removed")

function(expect outcome what)
  execute_process(COMMAND ${CMAKE_COMMAND} -DBUILT=${WORK}/built -DCOMMITTED=${WORK}/committed -P ${CHECK}
    RESULT_VARIABLE result ERROR_VARIABLE said)
  if(outcome STREQUAL "pass" AND NOT result EQUAL 0)
    message(FATAL_ERROR "${what}: the check failed: ${said}")
  elseif(NOT outcome STREQUAL "pass" AND (result EQUAL 0 OR NOT said MATCHES "${outcome}"))
    message(FATAL_ERROR "${what}: expected a failure saying '${outcome}', got: ${said}")
  endif()
endfunction()

expect(pass "a stale picture of a removed gauge in the build folder")
file(WRITE ${WORK}/built/gauges/lamp.png "lamp pixels, redrawn")
expect("docs/gauges/lamp.png is stale" "a picture that changed")
file(REMOVE ${WORK}/committed/gauges/lamp.png)
expect("docs/gauges/lamp.png is missing" "a picture never committed")
file(REMOVE_RECURSE ${WORK})
