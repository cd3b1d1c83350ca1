# Helpers shared by every folder: interface compilation, component modules, unit tests.

set(VEMTO_IDL_COMPILER ${PROJECT_SOURCE_DIR}/tools/idl/xpidl.py)
# Every module of the compiler, so that a change to any of them regenerates.
file(GLOB VEMTO_IDL_COMPILER_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/idl/*.py)
set(VEMTO_IDL_INCLUDE_DIRS ${PROJECT_SOURCE_DIR}/platform/public CACHE INTERNAL "")

# add_idl(<target> <file.idl>...): compiles each IDL file into a header under the
# generated include folder; <target> is an interface library that carries them.
# Each file's type information and invoke thunks (<name>.typelib.cpp) go into
# the object library <target>_typelib; a library or module that implements or
# exposes these interfaces compiles them in with target_link_idl_typelib()
# (add_component does so for every IDL target in its LIBS).
function(add_idl target)
  set(idls)
  set(headers)
  set(typelibs)
  set(include_args)
  foreach(dir ${VEMTO_IDL_INCLUDE_DIRS})
    list(APPEND include_args -I ${dir})
  endforeach()
  set(typelib_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_typelib)
  foreach(idl ${ARGN})
    get_filename_component(abs ${idl} ABSOLUTE)
    get_filename_component(name ${idl} NAME_WLE)  # the names the compiler gives
    list(APPEND idls ${abs})
    list(APPEND headers ${VEMTO_GENERATED_INCLUDE}/${name}.h)
    list(APPEND typelibs ${typelib_dir}/${name}.typelib.cpp)
  endforeach()
  if(idls)
    # One run writes every header and type information source of the target:
    # starting the interpreter costs far more than compiling a file. Outputs
    # whose text is unchanged keep their time stamp, and the rule restats, so
    # their dependants are not rebuilt; an error in any file writes nothing.
    set(depfile ${CMAKE_CURRENT_BINARY_DIR}/${target}.idl.d)
    add_custom_command(
      OUTPUT ${headers} ${typelibs}
      COMMAND ${Python3_EXECUTABLE} ${VEMTO_IDL_COMPILER} ${include_args}
              --header-dir ${VEMTO_GENERATED_INCLUDE} --typelib-dir ${typelib_dir}
              --depfile ${depfile} ${idls}
      DEPENDS ${idls} ${VEMTO_IDL_COMPILER_SOURCES}
      DEPFILE ${depfile}
      COMMENT "IDL ${target}"
      VERBATIM)
  endif()
  add_custom_target(${target}_gen DEPENDS ${headers})
  add_library(${target} INTERFACE)
  add_dependencies(${target} ${target}_gen)
  target_include_directories(${target} INTERFACE ${VEMTO_GENERATED_INCLUDE})
  if(NOT typelibs)
    return()  # no interfaces yet, so no type information to compile
  endif()

  add_library(${target}_typelib OBJECT ${typelibs})
  vemto_unity(${target}_typelib)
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

# vemto_module(<target> [TEST_ONLY] SOURCES ... [LIBS ...]): a loadable
# module library, placed in the run tree's components folder (or, for a
# TEST_ONLY module, in test-components/<target>). add_component builds each
# component's module with it; tests use it directly for their stub modules.
function(vemto_module name)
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

# add_component(<name> [MODULE <module>] [DEPENDS <component>...] [LIBS ...]
#               [RESOURCES <run-tree folder> <file>...])
# One component, laid out the same way in every folder:
#   public/*.idl, public/*.h  its interfaces and the headers others may include
#   src/**.cpp                its code, grouped in sub-folders
#   defaults/*.js             its default preferences
#   test/CMakeLists.txt       its tests (added when VEMTO_TESTS is on)
# Targets made:
#   <name>_public   what other components see: the public folder and the
#                   generated interface headers (DEPENDS names components
#                   whose <name>_public this one needs)
#   <name>_objects  the compiled sources, linked into the module and into the
#                   component's unit tests (include paths from src/), all but
#                   src/module/ModuleExport.cpp, which exports the module
#                   symbol from the module alone
#   lib<module>.so  the loadable module in the run tree's components folder
function(add_component name)
  cmake_parse_arguments(C "" "MODULE" "DEPENDS;LIBS;RESOURCES" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})

  add_idl_include_dir(${dir}/public)
  file(GLOB idl CONFIGURE_DEPENDS ${dir}/public/*.idl)
  add_idl(${name}_idl ${idl})
  add_library(${name}_public INTERFACE)
  target_include_directories(${name}_public INTERFACE ${dir}/public)
  target_link_libraries(${name}_public INTERFACE ${name}_idl vemtocore)
  foreach(dep ${C_DEPENDS})
    target_link_libraries(${name}_public INTERFACE ${dep}_public)
  endforeach()

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/src/*.cpp)
  # The exported module symbol goes into the module alone: a test program
  # may link several components' objects, and each defines it.
  set(export ${dir}/src/module/ModuleExport.cpp)
  list(REMOVE_ITEM sources ${export})
  add_library(${name}_objects OBJECT ${sources})
  target_include_directories(${name}_objects PUBLIC ${dir}/src)
  target_link_libraries(${name}_objects PUBLIC ${name}_public shared_glue ${C_LIBS})
  set_target_properties(${name}_objects PROPERTIES CXX_VISIBILITY_PRESET hidden)
  vemto_unity(${name}_objects)

  # A component whose module is not there yet is a library its tests link.
  if(C_MODULE)
    vemto_module(${C_MODULE} SOURCES ${export} $<TARGET_OBJECTS:${name}_objects>
      LIBS ${name}_objects ${name}_idl)
  endif()

  file(GLOB prefs CONFIGURE_DEPENDS ${dir}/defaults/*.js)
  vemto_run_tree_files(DESTINATION defaults/preferences FILES ${prefs})
  if(C_RESOURCES)
    list(POP_FRONT C_RESOURCES destination)
    vemto_run_tree_files(DESTINATION ${destination} FILES ${C_RESOURCES})
  endif()

  if(VEMTO_TESTS AND EXISTS ${dir}/test/CMakeLists.txt)
    add_subdirectory(test)
  endif()
endfunction()

# Test code is compiled without optimisation: it is mostly assertion macros,
# which cost three times as long to compile at -O2, and gains nothing from
# it; the code under test keeps the build's optimisation.
# Test code also shares one precompiled header of GoogleTest and the
# standard library: parsing gtest.h was most of a test file's compile time.
function(vemto_test_compile_options target)
  target_compile_options(${target} PRIVATE -O0)
  vemto_test_precompiled_header(${target})
  vemto_unity(${target})
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/UnityApart.cmake)

# vemto_unity(<target>): compiles the target's files VEMTO_UNITY_BATCH at a
# time, as one translation unit each. A file spent most of its compile time
# on what the files of its target share (the standard library's and the
# component model's headers, GoogleTest's templates and the fixtures' in a
# test, the sanitizers' instrumentation of each inline function it emits); a
# batch does that once. What a file declares at file scope then reaches the
# later files of its batch: a file whose names clash with, or reach, another
# file's is listed in VEMTO_UNITY_APART and compiles on its own
# (tools/sourceguard/unity_batches_test.py finds those that reach). C files
# compile on their own: a feature macro such as _GNU_SOURCE must come before
# a unit's first include.
function(vemto_unity target)
  # A static library's user takes only the objects it needs; one batch
  # would bring in every file's references.
  get_target_property(type ${target} TYPE)
  if(NOT VEMTO_UNITY OR type STREQUAL "STATIC_LIBRARY")
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON
    UNITY_BUILD_BATCH_SIZE ${VEMTO_UNITY_BATCH})
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(source ${sources})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE abs)
    cmake_path(RELATIVE_PATH abs BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE rel)
    if(rel IN_LIST VEMTO_UNITY_APART OR source MATCHES "\\.c$")
      set_source_files_properties(${source} TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# log4cxx's compile flags define _REENTRANT, which glibc reads (and, with
# _GNU_SOURCE, ignores); GCC refuses a precompiled header made without a macro
# its headers read, so every test target defines it.
set(VEMTO_TEST_PCH_DEFINITIONS _REENTRANT)

# GCC takes a precompiled header only with the position independence it was
# made with (-fPIE for programs, -fPIC for libraries), so each kind has its
# own, made once by a small target of that kind; test targets reuse it.
function(vemto_test_pch_donors)
  set(headers <gtest/gtest.h> <algorithm> <atomic> <chrono> <condition_variable>
      <cstdint> <cstring> <filesystem> <fstream> <functional> <map> <memory> <mutex>
      <optional> <set> <sstream> <string> <string_view> <thread> <utility> <vector>)
  set(source ${CMAKE_BINARY_DIR}/test-pch/donor.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Compiled only to make the tests' precompiled header.\n")
  add_library(vemto_test_pch_library OBJECT ${source})
  add_executable(vemto_test_pch_program ${source})
  foreach(donor vemto_test_pch_library vemto_test_pch_program)
    target_link_libraries(${donor} PRIVATE GTest::gtest Threads::Threads)
    target_compile_options(${donor} PRIVATE -O0)
    target_compile_definitions(${donor} PRIVATE ${VEMTO_TEST_PCH_DEFINITIONS})
    target_precompile_headers(${donor} PRIVATE ${headers})
  endforeach()
  target_link_libraries(vemto_test_pch_program PRIVATE GTest::gtest_main)
  set_target_properties(vemto_test_pch_program PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-pch)
endfunction()

function(vemto_test_precompiled_header target)
  # The header is C++; a test target's C files are compiled without it.
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.c$")
  if(sources)
    # A batch of C files would be a C source without the exemption.
    set_source_files_properties(${sources} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  # Every file then sees GoogleTest's header, with the definitions it was
  # precompiled with.
  target_link_libraries(${target} PRIVATE GTest::gtest)
  target_compile_definitions(${target} PRIVATE ${VEMTO_TEST_PCH_DEFINITIONS})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_precompile_headers(${target} REUSE_FROM vemto_test_pch_program)
  else()
    target_precompile_headers(${target} REUSE_FROM vemto_test_pch_library)
  endif()
endfunction()

# vemto_add_test_program(<target>): registers a GoogleTest program with
# CTest as one test that runs all its cases in one process, from the folder
# of its CMakeLists.txt. A sanitized process costs some 0.3-0.4 s of CPU to
# start and to check for leaks at its exit, whatever it runs: one process
# per case spent more than the cases themselves, and a whole program keeps
# the leak check over all its cases. Every program passes shuffled and
# repeated in one process. A failure prints the whole program's output,
# whose last "[ RUN ]" line names a case that hangs. The limit bounds a
# hang: the slowest program took 64 s alone on two cores and 584 s in a whole
# run at load 80, its cases (killed committing children, threads handing a
# lock over thousands of times, key generation) up to ten times as long each.
function(vemto_add_test_program target)
  add_test(NAME ${target} COMMAND ${target} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${target} PROPERTIES TIMEOUT 1800)
endfunction()

# add_unit_test(<name> SOURCES ... [LIBS ...]): a GoogleTest program
# registered with CTest. Every test program runs as a host would: with the
# platform services and the test hooks of the core and the services.
function(add_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vemtocore vemtoservices vemto_testing
    GTest::gtest GTest::gtest_main Threads::Threads)
  vemto_test_compile_options(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  vemto_add_test_program(${name})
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
