# vorn_module(NAME DIRS dir... DEPS target...)
# One static library per module, made of every .cpp in its folders (not their subfolders).
# DEPS names what the module uses directly: the other modules whose headers it includes, and
# outside libraries. The include check below holds every module to that list.
function(vorn_module name)
  cmake_parse_arguments(M "" "" "DIRS;DEPS" ${ARGN})
  set(srcs)
  foreach(d IN LISTS M_DIRS)
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    message(FATAL_ERROR "module ${name}: no sources in ${M_DIRS}")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${M_DEPS})
  vorn_declare_uses(${name} DIRS ${M_DIRS} DEPS ${M_DEPS})
endfunction()

# vorn_declare_uses(NAME [DIRS dir...] [FILES file...] DEPS target...)
# Enters a module, or a program made of whole folders (DIRS) or of single files (FILES, for
# programs that share a folder, such as those of tools/), in the include check. A program that
# uses no module of ours says so with no vorn_ target among its DEPS.
function(vorn_declare_uses name)
  cmake_parse_arguments(M "" "" "DIRS;FILES;DEPS" ${ARGN})
  set(mods)
  foreach(dep IN LISTS M_DEPS)
    if(dep MATCHES "^vorn_")
      list(APPEND mods ${dep})
    endif()
  endforeach()
  set(files)
  foreach(d IN LISTS M_DIRS)
    file(GLOB f CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cpp ${CMAKE_SOURCE_DIR}/${d}/*.h)
    list(APPEND files ${f})
  endforeach()
  foreach(f IN LISTS M_FILES)
    list(APPEND files ${CMAKE_SOURCE_DIR}/${f})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VORN_MODULES ${name})
  set_property(GLOBAL PROPERTY VORN_MODULE_${name}_DIRS ${M_DIRS})
  set_property(GLOBAL PROPERTY VORN_MODULE_${name}_FILES ${M_FILES})
  set_property(GLOBAL PROPERTY VORN_MODULE_${name}_USES ${mods})
  set_property(GLOBAL APPEND PROPERTY VORN_MODULE_FILES ${files})
endfunction()

# vorn_include_check()
# After every module is declared: the build fails when a module's (or a program's) file includes
# a header of a module it does not name in its DEPS (target vorn_include_check, part of ALL, run again when a
# module file changes). The same check runs as the test "module_includes".
function(vorn_include_check)
  get_property(modules GLOBAL PROPERTY VORN_MODULES)
  get_property(files GLOBAL PROPERTY VORN_MODULE_FILES)
  set(manifest "set(VORN_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")\nset(VORN_MODULES ${modules})\n")
  foreach(m IN LISTS modules)
    get_property(dirs GLOBAL PROPERTY VORN_MODULE_${m}_DIRS)
    get_property(own_files GLOBAL PROPERTY VORN_MODULE_${m}_FILES)
    get_property(uses GLOBAL PROPERTY VORN_MODULE_${m}_USES)
    string(APPEND manifest "set(VORN_MODULE_${m}_DIRS ${dirs})\nset(VORN_MODULE_${m}_FILES ${own_files})\n"
           "set(VORN_MODULE_${m}_USES ${uses})\n")
  endforeach()
  set(out ${CMAKE_BINARY_DIR}/generated/modules.cmake)
  file(CONFIGURE OUTPUT ${out} CONTENT "${manifest}")
  set(stamp ${CMAKE_BINARY_DIR}/generated/include-check.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${out} -DSTAMP=${stamp} -P ${CMAKE_SOURCE_DIR}/cmake/CheckIncludes.cmake
    DEPENDS ${out} ${CMAKE_SOURCE_DIR}/cmake/CheckIncludes.cmake ${files}
    COMMENT "Checking that every module includes only what it declares"
    VERBATIM)
  add_custom_target(vorn_include_check ALL DEPENDS ${stamp})
  set(VORN_MODULE_MANIFEST ${out} PARENT_SCOPE)
endfunction()

# vorn_test(NAME DIR dir LIBS target... [LABELS label...])
# One test program per folder under tests/, every .cpp in it, with GoogleTest's main.
function(vorn_test name)
  cmake_parse_arguments(T "" "DIR" "LIBS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${T_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vorn_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  # Listed and run in a session of their own (tests/support/sandbox.sh).
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${VORN_TEST_SANDBOX}")
  set(props TIMEOUT 300 FIXTURES_REQUIRED vorn_sandbox)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()

# vorn_test_tool(NAME FILE file LIBS target... [IN_BUILD_DIR])
# A helper program that tests start, built without the sanitizers: the tests look at the program,
# not at these helpers or the libraries they use (GTK among them). It can include tests/ headers.
# IN_BUILD_DIR puts it at the top of the build folder, where the page tests look for it.
function(vorn_test_tool name)
  cmake_parse_arguments(T "IN_BUILD_DIR" "FILE" "LIBS" ${ARGN})
  add_executable(${name} ${T_FILE})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE -fno-sanitize=all)
  target_link_options(${name} PRIVATE -fno-sanitize=all)
  if(T_IN_BUILD_DIR)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  endif()
endfunction()

# vorn_bench(NAME FILE file LIBS target...)
function(vorn_bench name)
  cmake_parse_arguments(B "" "FILE" "LIBS" ${ARGN})
  add_executable(${name} ${B_FILE})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
