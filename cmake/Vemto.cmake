# Helpers shared by every folder: interface compilation, component modules, unit tests.

set(VEMTO_IDL_COMPILER ${PROJECT_SOURCE_DIR}/tools/idl/xpidl.py)
set(VEMTO_IDL_TYPELIB_EMITTER ${PROJECT_SOURCE_DIR}/tools/idl/typelib.py)
set(VEMTO_IDL_INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/platform/public CACHE INTERNAL "")

# add_idl(<target> <file.idl>...): compiles each IDL file into a header under the
# generated include folder; <target> is an interface library that carries them.
# Each file's type information and invoke thunks (<name>.typelib.cpp) go into
# the object library <target>_typelib; a library or module that implements or
# exposes these interfaces compiles them in with target_link_idl_typelib()
# (add_component does so for every IDL target in its LIBS).
function(add_idl target)
  set(headers)
  set(typelibs)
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
    set(typelib ${CMAKE_CURRENT_BINARY_DIR}/${target}_typelib/${name}.typelib.cpp)
    add_custom_command(
      OUTPUT ${typelib}
      COMMAND ${Python3_EXECUTABLE} ${VEMTO_IDL_COMPILER} ${include_args}
              --typelib ${typelib} --depfile ${typelib}.d ${abs}
      DEPENDS ${abs} ${VEMTO_IDL_COMPILER} ${VEMTO_IDL_TYPELIB_EMITTER}
              ${PROJECT_SOURCE_DIR}/tools/idl/header.py
      DEPFILE ${typelib}.d
      COMMENT "IDL type information ${name}.idl"
      VERBATIM)
    list(APPEND typelibs ${typelib})
  endforeach()
  add_custom_target(${target}_gen DEPENDS ${headers})
  add_library(${target} INTERFACE)
  add_dependencies(${target} ${target}_gen)
  target_include_directories(${target} INTERFACE ${VEMTO_GENERATED_INCLUDE})
  if(NOT typelibs)
    return()  # no interfaces yet, so no type information to compile
  endif()

  add_library(${target}_typelib OBJECT ${typelibs})
  add_dependencies(${target}_typelib ${target}_gen)
  target_link_libraries(${target}_typelib PRIVATE ${target})
  # The generated sources include xptcall.h and the headers of the IDL files
  # they include, but cannot link vemtocore, which compiles some of them in.
  target_include_directories(${target}_typelib PRIVATE ${PROJECT_SOURCE_DIR}/platform/core/include)
  if(TARGET platform_idl AND NOT target STREQUAL platform_idl)
    target_link_libraries(${target}_typelib PRIVATE platform_idl)
  endif()
endfunction()

# target_link_idl_typelib(<target> <idl_target>): compiles the type information
# of <idl_target>'s IDL files into <target>, so that each of its interfaces
# registers itself when <target> loads. The objects are built with <target>'s
# include folders and definitions, which the IDL files' C++ blocks may need.
function(target_link_idl_typelib target idl_target)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${idl_target}_typelib>)
  target_include_directories(${idl_target}_typelib PRIVATE
    $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${idl_target}_typelib PRIVATE
    $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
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
  # A module carries the type information of the interfaces it declares.
  foreach(lib ${C_LIBS})
    if(TARGET ${lib}_typelib)
      target_link_idl_typelib(${name} ${lib})
    endif()
  endforeach()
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

# vemto_run_tree_files(DESTINATION <dir under dist> FILES ...): copies data
# files (default preferences, resources) into the run tree. A change to a
# source file re-runs the copy.
function(vemto_run_tree_files)
  cmake_parse_arguments(R "" "DESTINATION" "FILES" ${ARGN})
  foreach(f ${R_FILES})
    get_filename_component(name ${f} NAME)
    configure_file(${f} ${VEMTO_DIST}/${R_DESTINATION}/${name} COPYONLY)
  endforeach()
endfunction()
