# Fails when the committed panel picture is not the one the build draws from the layout.
file(SHA256 ${BUILT} built)
file(SHA256 ${COMMITTED} committed)
if(NOT built STREQUAL committed)
  message(FATAL_ERROR "bench/panel-background.png is stale: copy the build's bench/panel-background.png into bench/")
endif()
