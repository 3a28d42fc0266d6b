# qm_sources(out FILES globs... DIRS folders...): the files matching the globs in the current source folder, and
# every .cc file below the named folders.
function(qm_sources out)
  cmake_parse_arguments(arg "" "" "FILES;DIRS" ${ARGN})
  set(files)
  foreach(pattern IN LISTS arg_FILES)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
    list(APPEND files ${found})
  endforeach()
  foreach(dir IN LISTS arg_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cc)
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# qm_unity(target batch): compiles the target's source files in unity batches of that many (none when 0). Files with
# options of their own are left out by CMake itself.
function(qm_unity target batch)
  if(batch GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
endfunction()

# qm_layer_libraries(): a library for every row of the layer table, made of the source files the row holds and linked
# publicly to the libraries it names (a row that holds no source file gives an interface library); the last row is
# the executable. The table is read through scripts/check-layers, and the build configures again when the table
# changes or source files come or go.
function(qm_layer_libraries)
  set(table ${CMAKE_SOURCE_DIR}/layers.txt)
  set(script ${CMAKE_SOURCE_DIR}/scripts/check-layers)
  set(out ${CMAKE_BINARY_DIR}/qm_layers.cmake)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table} ${script})
  # The table's script also gives each library its unit tests, so test files coming or going configure again too.
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cc)
  file(GLOB_RECURSE all_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.cc)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${script} --root ${CMAKE_SOURCE_DIR} --cmake ${out}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "scripts/check-layers could not read ${table}")
  endif()
  include(${out})
  list(POP_BACK QM_LAYER_LIBRARIES executable)
  # One precompiled header of the standard headers (cmake/qm_pch.cmake) serves every library, the executable and the
  # header check: they are all compiled with the project's flags.
  set(pch_unit ${CMAKE_BINARY_DIR}/standard_pch/standard_headers.cc)
  if(NOT EXISTS ${pch_unit})
    file(WRITE ${pch_unit} "// The unit that the standard headers' precompiled header is built with.\n")
  endif()
  add_library(qm_standard_pch OBJECT ${pch_unit})
  target_link_libraries(qm_standard_pch PRIVATE qm_flags)
  target_precompile_headers(qm_standard_pch PRIVATE ${QM_PCH_STANDARD})
  foreach(name IN LISTS QM_LAYER_LIBRARIES)
    if(QM_LAYER_SOURCES_${name})
      add_library(${name} STATIC ${QM_LAYER_SOURCES_${name}})
      target_link_libraries(${name} PUBLIC qm_flags ${QM_LAYER_LINKS_${name}})
      target_precompile_headers(${name} REUSE_FROM qm_standard_pch)
      qm_unity(${name} ${QM_UNITY_BATCH})
    else()
      add_library(${name} INTERFACE)
      target_link_libraries(${name} INTERFACE qm_flags ${QM_LAYER_LINKS_${name}})
    endif()
  endforeach()
  add_executable(${executable} ${QM_LAYER_SOURCES_${executable}})
  target_precompile_headers(${executable} REUSE_FROM qm_standard_pch)
  qm_unity(${executable} ${QM_UNITY_BATCH})
  target_link_libraries(${executable} PRIVATE ${QM_LAYER_LINKS_${executable}})

  # `check-headers` compiles every header on its own, with the flags of its library, so that each one includes
  # what it uses. Each unit starts from the standard headers of the libraries' precompiled header (cmake/qm_pch.cmake),
  # parsed once for all units instead of once a header: the check covers the project's headers and the rest of the
  # standard library.
  add_custom_target(check-headers)
  list(APPEND QM_LAYER_LIBRARIES ${executable})
  foreach(name IN LISTS QM_LAYER_LIBRARIES)
    set(units)
    foreach(header IN LISTS QM_LAYER_HEADERS_${name})
      set(unit ${CMAKE_BINARY_DIR}/check_headers/${header}.cc)
      if(NOT EXISTS ${unit})
        file(WRITE ${unit} "#include \"${header}\"\n#include \"${header}\"\n")
      endif()
      list(APPEND units ${unit})
    endforeach()
    if(units)
      add_library(check_headers_${name} OBJECT EXCLUDE_FROM_ALL ${units})
      target_precompile_headers(check_headers_${name} REUSE_FROM qm_standard_pch)
      if(name STREQUAL executable)
        target_link_libraries(check_headers_${name} PRIVATE ${QM_LAYER_LINKS_${name}})
      else()
        target_link_libraries(check_headers_${name} PRIVATE ${name})
      endif()
      add_dependencies(check-headers check_headers_${name})
    endif()
  endforeach()
endfunction()
