# Helpers shared by every folder: interface compilation, component modules, unit tests.

set(VEMTO_IDL_COMPILER ${PROJECT_SOURCE_DIR}/tools/idl/xpidl.py)
set(VEMTO_IDL_INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/platform/public CACHE INTERNAL "")

# add_idl(<target> <file.idl>...): compiles each IDL file into a header under the
# generated include folder; <target> is an interface library that carries them.
function(add_idl target)
  set(headers)
  set(include_args)
  foreach(dir ${VEMTO_IDL_INCLUDE_DIRS})
    list(APPEND include_args -I ${dir})
  endforeach()
  foreach(idl ${ARGN})
    get_filename_component(abs ${idl} ABSOLUTE)
    get_filename_component(name ${idl} NAME_WE)
    set(out ${VEMTO_GENERATED_INCLUDE}/${name}.h)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${Python3_EXECUTABLE} ${VEMTO_IDL_COMPILER} ${include_args}
              --header ${out} --depfile ${out}.d ${abs}
      DEPENDS ${abs} ${VEMTO_IDL_COMPILER}
      DEPFILE ${out}.d
      COMMENT "IDL ${name}.idl"
      VERBATIM)
    list(APPEND headers ${out})
  endforeach()
  add_custom_target(${target}_gen DEPENDS ${headers})
  add_library(${target} INTERFACE)
  add_dependencies(${target} ${target}_gen)
  target_include_directories(${target} INTERFACE ${VEMTO_GENERATED_INCLUDE})
endfunction()

# Makes a folder of IDL files visible to #include in later IDL compilations.
function(add_idl_include_dir dir)
  set(VEMTO_IDL_INCLUDE_DIRS ${VEMTO_IDL_INCLUDE_DIRS} ${dir} CACHE INTERNAL "")
endfunction()

# add_component(<name> SOURCES ... [LIBS ...]): a loadable component module,
# placed in the run tree's components folder.
function(add_component name)
  cmake_parse_arguments(C "TEST_ONLY" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${C_SOURCES})
  target_link_libraries(${name} PRIVATE vemtocore ${C_LIBS})
  if(C_TEST_ONLY)
    set(dir ${CMAKE_BINARY_DIR}/test-components/${name})
  else()
    set(dir ${VEMTO_COMPONENTS_DIR})
  endif()
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    CXX_VISIBILITY_PRESET hidden
    PREFIX "lib")
endfunction()

# add_unit_test(<name> SOURCES ... [LIBS ...]): a GoogleTest program registered with CTest.
function(add_unit_test name)
  if(NOT VEMTO_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
endfunction()
