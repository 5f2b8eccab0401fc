# The package for panel authors (cross builds): one ZIP with the ten module DLLs, the fire
# panel's sounds in Sound/, the table of the gauges (GAUGES.txt) and INSTALL.txt.
#   cmake --build --preset win32 --target package
get_property(package_gauges GLOBAL PROPERTY GAUGE_NAMES)
list(SORT package_gauges)
string(REPLACE ";" "," gauge_list "${package_gauges}")  # one argument on the command line
set(gauge_table ${CMAKE_BINARY_DIR}/package/GAUGES.txt)
add_custom_command(OUTPUT ${gauge_table}
  COMMAND ${CMAKE_COMMAND} -DGAUGES=${gauge_list} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -DART_DIR=${GAUGE_ARTWORK_DIR} -DOUT=${gauge_table} -P ${PROJECT_SOURCE_DIR}/cmake/gauge_table.cmake
  DEPENDS all_modules ${PROJECT_SOURCE_DIR}/cmake/gauge_table.cmake ${PROJECT_SOURCE_DIR}/bench/panel.json
  COMMENT "Writing the table of the gauges" VERBATIM)
add_custom_target(gauge_table ALL DEPENDS ${gauge_table})
add_dependencies(gauge_table all_modules)

foreach(gauge IN LISTS package_gauges)
  install(FILES $<TARGET_FILE:${gauge}> DESTINATION .)
endforeach()
install(FILES ${fire_sounds} DESTINATION Sound)
install(FILES ${gauge_table} ${PROJECT_SOURCE_DIR}/docs/package/INSTALL.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME panelgauges)
set(CPACK_PACKAGE_FILE_NAME panelgauges-windows-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
