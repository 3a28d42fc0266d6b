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

# qm_library(name SOURCES files... LIBS libraries...): a static library of the files, linked publicly to the
# libraries; a folder that holds no sources yet gives an interface library that passes the links on.
function(qm_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  if(arg_SOURCES)
    add_library(${name} STATIC ${arg_SOURCES})
    target_link_libraries(${name} PUBLIC ${arg_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${arg_LIBS})
  endif()
endfunction()
