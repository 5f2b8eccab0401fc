# The package for panel authors (cross builds): one ZIP with the module DLLs, panelshm.exe
# (sets the thrust rating panel's shared word), the fire panel's sounds in Sound/, the table of
# the gauges (GAUGES.txt) and INSTALL.txt; the files ship without debug information, which a
# second ZIP (<package>-debug.zip) holds as <file>.debug, for reading a crash.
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

foreach(shipped IN LISTS package_gauges ITEMS panelshm)
  install(FILES $<TARGET_FILE:${shipped}> DESTINATION . COMPONENT files)
  install(FILES $<TARGET_FILE:${shipped}>.debug DESTINATION . COMPONENT debug)
endforeach()
install(FILES ${fire_sounds} DESTINATION Sound COMPONENT files)
install(FILES ${gauge_table} ${PROJECT_SOURCE_DIR}/docs/package/INSTALL.txt DESTINATION . COMPONENT files)

set(package_name panelgauges-windows-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME panelgauges)
set(CPACK_PACKAGE_FILE_NAME ${package_name})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL files debug)
set(CPACK_ARCHIVE_FILES_FILE_NAME ${package_name})
set(CPACK_ARCHIVE_DEBUG_FILE_NAME ${package_name}-debug)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
