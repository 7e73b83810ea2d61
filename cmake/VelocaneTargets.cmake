# Precompiled headers: the Arrow or the MLIR headers that nearly every unit of a library includes,
# parsed once rather than once per unit. Targets that ask for the same headers share one
# precompiled header, made by the first of them: the libraries of one kind and their tests.
option(VELOCANE_PCH "Precompile the Arrow and MLIR headers of each library" ON)
set(VELOCANE_ARROW_PCH <arrow/api.h> <arrow/compute/api.h>)
set(VELOCANE_MLIR_PCH <mlir/IR/BuiltinOps.h> <mlir/IR/PatternMatch.h> <mlir/Pass/Pass.h>
                      <mlir/Dialect/Func/IR/FuncOps.h>)
# The velocane operations' generated declarations, which every unit of the dialect and the
# passes reads.
set(VELOCANE_DIALECT_PCH ${VELOCANE_MLIR_PCH} <velocane/ir/VelocaneOps.h>)

function(_velocane_precompile name headers)
  if(VELOCANE_PCH AND headers)
    string(SHA1 key "${headers}")
    get_property(maker GLOBAL PROPERTY VELOCANE_PCH_${key})
    if(maker)
      target_precompile_headers(${name} REUSE_FROM ${maker})
    else()
      target_precompile_headers(${name} PRIVATE ${headers})
      set_property(GLOBAL PROPERTY VELOCANE_PCH_${key} ${name})
    endif()
    # GCC 12's bug 105651 ("literal" + std::string&&) also shows as an overflow and as array
    # bounds once the standard headers come from a precompiled header.
    target_compile_options(${name} PRIVATE
      "$<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-stringop-overflow;-Wno-array-bounds>")
  endif()
endfunction()

# Unity units: a library's sources compiled several at a time, so that the headers they share
# are read and their inline functions and templates compiled once per unit rather than once per
# file (pybind11's headers alone cost a unit some seconds). cmake/unity_groups.py picks the
# units, across the library's folders: files whose file-local names (anonymous namespaces,
# statics, macros, aliases) the others do not use, none bringing a heavy header (pybind11, MLIR)
# into a unit that would not read it otherwise. Sources with options of their own, and those a library
# lists ALONE (the engines' hot units, whose cost is their own code), compile alone, unless a
# library puts them in a unit of its own (velocane_unity_unit). The grouping is made at configure
# time: after adding a file-local name that another file of its unit uses, re-run CMake.
# -DVELOCANE_UNITY=OFF compiles every file alone, which rebuilds less after an edit.
option(VELOCANE_UNITY "Compile each library's sources in unity units" ON)
set(VELOCANE_UNITY_FILES 16 CACHE STRING "Most sources in one unity unit")
# A unit's time grows with its own code: the longest unit sets the wall time of a parallel build.
# 0 for no cap.
set(VELOCANE_UNITY_BYTES 180000 CACHE STRING "Most bytes of source in one unity unit")
# Glue compiles at -O1, where a unit's cost is mostly what every unit of it pays again (the
# headers parsed, their templates instantiated and inline functions compiled): its units take
# half again as much, and still end well before the longest hot unit.
set(VELOCANE_GLUE_UNITY_FILES 24 CACHE STRING "Most sources in one unity unit of glue")
set(VELOCANE_GLUE_UNITY_BYTES 270000 CACHE STRING "Most bytes of source in one unity unit of glue")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${PROJECT_SOURCE_DIR}/cmake/unity_groups.py")
# What the grouping finds in each file, kept between configures (keyed by the files' contents).
set(VELOCANE_UNITY_CACHE "${PROJECT_BINARY_DIR}/CMakeFiles/unity_groups")

# The groupings and checks of every library run in one process once all directories are read:
# each would otherwise start an interpreter and read the project's headers again. ARGN: the
# script's arguments, paths relative to the calling directory.
function(_velocane_unity_request)
  get_property(pending GLOBAL PROPERTY VELOCANE_UNITY_REQUESTS SET)
  if(NOT pending)
    cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL _velocane_unity_groups)
  endif()
  list(JOIN ARGN "\n" arguments)
  set_property(GLOBAL APPEND_STRING PROPERTY VELOCANE_UNITY_REQUESTS
               "${CMAKE_CURRENT_SOURCE_DIR}\n${arguments}\n\n")
endfunction()

function(_velocane_unity_groups)
  get_property(requests GLOBAL PROPERTY VELOCANE_UNITY_REQUESTS)
  set(requests_file "${PROJECT_BINARY_DIR}/CMakeFiles/unity_requests.txt")
  file(WRITE "${requests_file}" "${requests}")
  execute_process(
    COMMAND "${Python_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/unity_groups.py"
            --requests "${requests_file}" --cache "${VELOCANE_UNITY_CACHE}"
    OUTPUT_VARIABLE groups COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" groups "${groups}")
  foreach(line IN LISTS groups)
    if(line MATCHES "^# (.+)$")
      set(directory "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^([^ ]+) (.+)$")
      set(group "${CMAKE_MATCH_1}")
      get_filename_component(source "${CMAKE_MATCH_2}" ABSOLUTE BASE_DIR "${directory}")
      set_source_files_properties("${source}" DIRECTORY "${directory}"
                                  PROPERTIES UNITY_GROUP "${group}")
    endif()
  endforeach()
endfunction()

function(_velocane_unity name sources alone max_files max_bytes)
  if(NOT VELOCANE_UNITY)
    return()
  endif()
  # CMake's unity units take no source with options of its own: the grouping leaves them out.
  foreach(source IN LISTS sources)
    foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
                     SKIP_UNITY_BUILD_INCLUSION)
      get_source_file_property(value ${source} ${property})
      if(value)
        list(APPEND alone ${source})
        break()
      endif()
    endforeach()
  endforeach()
  _velocane_unity_request(--root "${PROJECT_SOURCE_DIR}" --max ${max_files} --max-bytes ${max_bytes}
                          --across --alone ${alone} -- ${sources})
  # Relocatable: the units include their sources by paths below the root, which keeps the
  # compiler cache shared between clones.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP
                                           UNITY_BUILD_RELOCATABLE ON)
  # GCC takes a source that a unit includes for a header, where a class holding a type of an
  # anonymous namespace would be a fault; in a source it is not.
  target_compile_options(${name} PRIVATE "$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>")
endfunction()

# velocane_add_library(NAME [COLD] [WARM] SOURCES ... [GLUE sources...] DEPS ... [PCH headers...]
# [ALONE sources...]): one static layer library.
# COLD: code that runs once per program (parsing, verifying, optimising the IR, planning,
# writing the image; the bindings, once per call) rather than once per row, compiled at -Og: -O1 without the
# passes that cost most compile time on the generated operation code (a seventh less than -O1),
# no speed that matters lost.
# WARM: code that runs once per operation or column rather than once per row (the platform
# layer, the framework's log and hooks), compiled at -O2.
# GLUE: the sources of a library of hot loops that only check arguments, plan and hand each
# column to a kernel (or loop over Python objects, whose calls cost more than any loop around
# them), compiled at -O1: a quarter less compile time than -O3. They form units of their own
# (NAME_glue), whose objects the library holds; a library that makes its precompiled header
# itself links them as a static library of their own instead, since their units reuse that
# header and so wait for the library (an object library of it would be a cycle).
function(velocane_add_library name)
  cmake_parse_arguments(ARG "COLD;WARM" "" "SOURCES;GLUE;DEPS;PCH;ALONE" ${ARGN})
  if(ARG_PCH)
    string(SHA1 pch_key "${ARG_PCH}")
    get_property(pch_maker GLOBAL PROPERTY VELOCANE_PCH_${pch_key})
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  if(ARG_COLD)
    target_compile_options(${name} PRIVATE "$<$<CONFIG:Release>:-Og>")
  elseif(ARG_WARM)
    target_compile_options(${name} PRIVATE "$<$<CONFIG:Release>:-O2>")
  endif()
  set(targets ${name})
  if(ARG_GLUE)
    if(VELOCANE_PCH AND ARG_PCH AND NOT pch_maker)
      add_library(${name}_glue STATIC ${ARG_GLUE})
      target_link_libraries(${name} PUBLIC ${name}_glue)
      target_link_libraries(${name}_glue PUBLIC ${name})
      # The linker reads the pair in turn, as often as calls may go back and forth between them:
      # a module leaves what it does not find for the loader, so a miss would show only at a call.
      set_target_properties(${name} ${name}_glue PROPERTIES LINK_INTERFACE_MULTIPLICITY 6)
    else()
      add_library(${name}_glue OBJECT ${ARG_GLUE})
      target_sources(${name} PRIVATE $<TARGET_OBJECTS:${name}_glue>)
    endif()
    target_compile_options(${name}_glue PRIVATE "$<$<CONFIG:Release>:-O1>")
    list(APPEND targets ${name}_glue)
  endif()
  foreach(target IN LISTS targets)
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
    # The build tree holds generated code (TableGen), which is not ours to keep warning-free.
    target_include_directories(${target} SYSTEM PUBLIC "${PROJECT_BINARY_DIR}")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    _velocane_precompile(${target} "${ARG_PCH}")
  endforeach()
  _velocane_unity(${name} "${ARG_SOURCES}" "${ARG_ALONE}" ${VELOCANE_UNITY_FILES} ${VELOCANE_UNITY_BYTES})
  if(ARG_GLUE)
    _velocane_unity(${name}_glue "${ARG_GLUE}" "${ARG_ALONE}" ${VELOCANE_GLUE_UNITY_FILES}
                    ${VELOCANE_GLUE_UNITY_BYTES})
  endif()
endfunction()

# velocane_unity_unit(TARGET UNIT SOURCES ...): compiles SOURCES of TARGET as one unit, for files
# that the grouping keeps apart though they could share one: sources with compile options of
# their own (CMake's unity units take none of them), all the same here, or with using-directives
# that they all share; the others listed ALONE. They must not clash otherwise (configuring fails,
# naming the names); the unit takes the options of its sources.
function(velocane_unity_unit target unit)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  if(NOT VELOCANE_UNITY)
    return()
  endif()
  _velocane_unity_request(--root "${PROJECT_SOURCE_DIR}" --check
                          --unit "velocane_unity_unit(${target} ${unit})" -- ${ARG_SOURCES})
  list(GET ARG_SOURCES 0 first)
  get_source_file_property(options ${first} COMPILE_OPTIONS)
  set(content "/* Generated by CMake (velocane_unity_unit). */\n")
  foreach(source IN LISTS ARG_SOURCES)
    get_source_file_property(own ${source} COMPILE_OPTIONS)
    if(NOT "${own}" STREQUAL "${options}")
      message(FATAL_ERROR "velocane_unity_unit(${unit}): ${source} has options of its own")
    endif()
    # By a path below the root, as CMake's relocatable unity units: the cache holds across clones.
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/${source}")
    string(APPEND content "#include \"${relative}\"\n")
  endforeach()
  set(unit_source "${CMAKE_CURRENT_BINARY_DIR}/Unity/${unit}.cc")
  file(CONFIGURE OUTPUT "${unit_source}" CONTENT "${content}" @ONLY)
  set_source_files_properties(${ARG_SOURCES} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE "${unit_source}")
  if(options)
    set_source_files_properties("${unit_source}" PROPERTIES COMPILE_OPTIONS "${options}")
  else()
    set_source_files_properties("${unit_source}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# velocane_add_tests(NAME SOURCES ... DEPS ... [PCH headers...] [POOL_CAPACITIES n...]): one
# GoogleTest executable of a library under ctest. With POOL_CAPACITIES its tests run once per
# capacity, as "<test>@<n>" with ZUNA_TEST_POOL_CAPACITY=<n>.
function(velocane_add_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PCH;POOL_CAPACITIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
  # The tests' own code at -O1, which compiles in a fraction of -O3's time; the libraries under test
  # keep the build type's optimisation.
  target_compile_options(${name} PRIVATE "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>")
  # A library's tests reuse its precompiled header (GoogleTest's headers then parse per unit): one
  # more header of a few hundred MB per kind would cost more disk than the parsing costs time.
  # Tests of a library without one share a header of GoogleTest's.
  if(ARG_PCH)
    _velocane_precompile(${name} "${ARG_PCH}")
    # A precompiled header serves only code of the same model: the library's position-independent
    # one rather than an executable's -fPIE.
    target_compile_options(${name} PRIVATE -fPIC)
  else()
    _velocane_precompile(${name} "<gtest/gtest.h>;<gmock/gmock.h>")
  endif()
  # A test that hangs fails after five minutes (the slowest take seconds) instead of holding CI.
  if(NOT ARG_POOL_CAPACITIES)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "VELOCANE_TEST_BINARY=$<TARGET_FILE:${name}>"
                                    LABELS ${name} TIMEOUT 300)
  endif()
  # Children of a test find the binary through argv[0] here: one ENVIRONMENT entry per test.
  foreach(capacity IN LISTS ARG_POOL_CAPACITIES)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_SUFFIX "@${capacity}"
                         PROPERTIES ENVIRONMENT "ZUNA_TEST_POOL_CAPACITY=${capacity}"
                                    LABELS ${name} TIMEOUT 900)
  endforeach()
endfunction()
