# add_gauge(NAME SOURCES ... [LIBRARIES ...] [WINDOWS_LIBRARIES ...] [EXPORTS_MAP file] [EXPORTS_DEF file]
#           [RESOURCE_SCRIPT file] [ARTWORK recipe])
#
# Builds one gauge module from the sources and the resource script <NAME>.rc of the calling
# folder, with its bitmaps drawn by the artwork tool:
#   Linux:   modules/<NAME>.so and modules/<NAME>.res beside it (the host reads bitmaps there);
#   Windows: modules/<NAME>.dll with the bitmaps linked in as resources.
# Only Linkage and ImportTable are exported, unless the export lists say more.
# split_debug_info(TARGET): a Windows file ships without its debug information, which goes to
# <file>.debug beside it (the debug package); a link in the file names it, so a debugger given
# both reads a crash in the shipped file with its sources.
function(split_debug_info target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
    COMMENT "Splitting the debug information of ${target}" VERBATIM)
endfunction()

function(add_gauge name)
  cmake_parse_arguments(G "" "EXPORTS_MAP;EXPORTS_DEF;RESOURCE_SCRIPT;ARTWORK" "SOURCES;LIBRARIES;WINDOWS_LIBRARIES" ${ARGN})
  if(NOT G_EXPORTS_MAP)
    set(G_EXPORTS_MAP ${PROJECT_SOURCE_DIR}/framework/exports.map)
  endif()
  if(NOT G_EXPORTS_DEF)
    set(G_EXPORTS_DEF ${PROJECT_SOURCE_DIR}/framework/exports.def)
  endif()
  if(NOT G_RESOURCE_SCRIPT)
    set(G_RESOURCE_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/${name}.rc)
  endif()

  if(NOT G_ARTWORK)
    set(G_ARTWORK ${name})
  endif()

  # Artwork: every bitmap the resource script names, drawn at build time.
  set(art ${GAUGE_ARTWORK_DIR}/${name})
  set(stamp ${art}/drawn.stamp)
  set(tool_target "")
  if(TARGET artwork)
    set(tool_target artwork)
  endif()
  add_custom_command(OUTPUT ${stamp}
    # Under the sanitizers, fontconfig's process-lifetime caches would read as leaks.
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${GAUGE_ARTWORK_TOOL} ${G_ARTWORK} ${art}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${tool_target} ${GAUGE_ARTWORK_TOOL}
    COMMENT "Drawing the bitmaps of ${name}")

  if(WIN32)
    set(res_object ${CMAKE_CURRENT_BINARY_DIR}/${name}_resources.o)
    add_custom_command(OUTPUT ${res_object}
      COMMAND ${CMAKE_RC_COMPILER} -J rc -O coff -I ${art} ${G_RESOURCE_SCRIPT} -o ${res_object}
      DEPENDS ${G_RESOURCE_SCRIPT} ${stamp}
      COMMENT "Compiling the resources of ${name}")
    add_library(${name} SHARED ${G_SOURCES} ${res_object} ${G_EXPORTS_DEF})
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".dll"
      RUNTIME_OUTPUT_DIRECTORY ${GAUGE_MODULE_DIR}
      ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # A panel author drops in one file: the C and C++ run-time are linked in.
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--enable-stdcall-fixup)
    target_link_libraries(${name} PRIVATE framework ${G_WINDOWS_LIBRARIES})
    split_debug_info(${name})
  else()
    set(res_file ${GAUGE_MODULE_DIR}/${name}.res)
    add_custom_command(OUTPUT ${res_file}
      COMMAND ${GAUGE_WINDRES} -J rc -O res -I ${art} ${G_RESOURCE_SCRIPT} -o ${res_file}
      DEPENDS ${G_RESOURCE_SCRIPT} ${stamp}
      COMMENT "Compiling the resources of ${name}")
    add_custom_target(${name}_resources ALL DEPENDS ${res_file})
    add_library(${name} MODULE ${G_SOURCES})
    set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so"
      LIBRARY_OUTPUT_DIRECTORY ${GAUGE_MODULE_DIR}
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
      LINK_DEPENDS ${G_EXPORTS_MAP})
    target_link_options(${name} PRIVATE -Wl,--version-script=${G_EXPORTS_MAP} -Wl,-z,defs)
    target_link_libraries(${name} PRIVATE framework ${G_LIBRARIES})
    add_dependencies(${name} ${name}_resources)
    if(GAUGE_COVERAGE)
      # Unoptimized, so that each counted line and branch is one of the source's.
      target_compile_options(${name} PRIVATE --coverage -O0)
      target_link_options(${name} PRIVATE --coverage)
    endif()
  endif()
  # The gauge's facts (facts.json: what it reads, its areas, its elements and what their values
  # mean ...): the bench's catalogue compiles them in, and the element names, in tree order, go
  # beside the module as <NAME>.elements, where the bench finds them for any module folder.
  set(facts ${CMAKE_CURRENT_SOURCE_DIR}/facts.json)
  if(EXISTS ${facts})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${facts})
    file(READ ${facts} facts_text)
    string(JSON count LENGTH "${facts_text}" elements)
    set(element_names "")
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON element GET "${facts_text}" elements ${i} name)
      string(APPEND element_names "${element}\n")
    endforeach()
    file(CONFIGURE OUTPUT ${GAUGE_MODULE_DIR}/${name}.elements CONTENT "${element_names}" @ONLY)
    set_property(GLOBAL APPEND PROPERTY GAUGE_FACTS ${facts})
  elseif(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/ELEMENTS)
    # A test fixture is no gauge of the product (no facts, nothing in the catalogue) but may
    # name its elements, one a line in tree order, for the scenarios that drive it.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ELEMENTS)
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/ELEMENTS ${GAUGE_MODULE_DIR}/${name}.elements COPYONLY)
  endif()
  add_dependencies(all_modules ${name})
  set_property(GLOBAL APPEND PROPERTY GAUGE_NAMES ${name})
endfunction()
