# Shared build settings and helpers for every deliverable.

set(HALVEX_SANITIZE "" CACHE STRING "Sanitizer build: empty, 'address' (ASan+UBSan) or 'thread' (TSan)")
set_property(CACHE HALVEX_SANITIZE PROPERTY STRINGS "" address thread)

# Sanitizer builds compile the libraries at -O1 (what the sanitizers are
# made for: their reports keep whole frames) and the tests unoptimised (see
# halvex_test_targets): a third of the compile time of -O2.
if(NOT HALVEX_SANITIZE STREQUAL "")
  add_compile_options(-O1)
endif()
# Seconds a test program may take to list its cases (gtest_discover_tests'
# DISCOVERY_TIMEOUT; every call passes it). A sanitized Qt program on a busy
# machine can take longer than the usual 5 s to start, and one listing that
# times out stops the whole ctest run.
set(HALVEX_DISCOVERY_TIMEOUT 5)
if(NOT HALVEX_SANITIZE STREQUAL "")
  set(HALVEX_DISCOVERY_TIMEOUT 60)
endif()
# Seconds a test case of halvex_gtest may take unless it names its own. The
# heaviest cases (a 3 MiB receive buffer per session, thousands of sessions;
# a logging stress run) take over a minute alone under ThreadSanitizer and
# pass 120 s on a busy machine, so sanitizer builds allow three times as long.
set(HALVEX_TEST_TIMEOUT 120)
if(NOT HALVEX_SANITIZE STREQUAL "")
  set(HALVEX_TEST_TIMEOUT 360)
endif()
if(HALVEX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(HALVEX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT HALVEX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "HALVEX_SANITIZE must be empty, 'address' or 'thread'")
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

# halvex_warnings(target): warnings we want to keep at zero in our own code.
function(halvex_warnings target)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor)
endfunction()

# halvex_hide_exports(target map): link a variant of a test stand-in with a
# linker version script that hides some of its entries. The variants share
# one compiled copy of their source, so a left-out entry is hidden at link
# time instead of compiled out.
function(halvex_hide_exports target map)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()

# halvex_gtest(NAME <name> SOURCES ... [LIBS ...] [LABELS ...] [QT])
# One GoogleTest executable; every test case becomes its own ctest entry so the
# suite runs in parallel. QT gives it a main that creates an offscreen
# QApplication.
function(halvex_gtest)
  cmake_parse_arguments(T "QT" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  # The shared precompiled headers are C++; a C source of a test reads its own.
  foreach(src ${T_SOURCES})
    if(src MATCHES "\\.c$")
      set_source_files_properties(${src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  if(T_QT)
    target_link_libraries(${T_NAME} PRIVATE halvex_qt_test_main)
    target_precompile_headers(${T_NAME} REUSE_FROM halvex_qt_gtest_pch)
  else()
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
    target_precompile_headers(${T_NAME} REUSE_FROM halvex_gtest_pch)
  endif()
  target_link_libraries(${T_NAME} PRIVATE halvex_testsupport GTest::gtest GTest::gmock ${T_LIBS})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${HALVEX_TEST_TIMEOUT})
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${HALVEX_DISCOVERY_TIMEOUT}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()

# halvex_gtest_dir(PREFIX <p> DIR <d> [LIBS ...] [LABELS ...] [QT] [OWN <stem> ...]
#                  [TARGETS <var>])
# The test_*.cpp files in DIR make one test executable <p>_tests, compiled a
# few files to a unit (a unity build): most of a test file's compile time is
# spent on the headers and templates every file of the folder shares, so a
# unit of eight files costs about what two separate files cost, and the
# folder links once. ctest still runs every case in its own process.
# A file named in OWN (one that links something process-wide, like the
# failing allocator) or one that installs a global test environment or has
# its own main is an executable of its own, <p>_<stem>: in a shared program
# its set-up would reach every other file's cases. TARGETS names a variable
# that receives every executable made.
set(HALVEX_TEST_UNITY_BATCH 8 CACHE STRING
  "Test files compiled together in one unit of a folder's test program (0: each file alone)")
# Test files that define a file-scope helper of the same name as another file
# of their folder (each in its own anonymous namespace) compile alone, still
# inside the folder's program. A new clash shows as a "redefinition" error of
# the unity unit: rename the helper, move it to a shared header, or add the
# file here.
set(HALVEX_TEST_ALONE
  farwire/tests/test_transport.cpp
  tools/devsim/tests/test_faults.cpp
  tools/devsim/tests/test_login.cpp
  tools/devsim/tests/test_quorlib.cpp
  rivulet/tests/test_exports.cpp
  rivulet/tests/test_loaders.cpp
  rivulet/tests/test_log_service.cpp
  rivulet/tests/test_talk_concurrency.cpp
  rivulet/tests/test_talk_log.cpp
  rivulet/tests/test_transfers.cpp
  rivulet/tests/test_voice_talk.cpp
  halvex3/tests/alarmpages/test_notices.cpp
  halvex3/tests/data/test_device_file.cpp
  halvex3/tests/data/test_monitor_scheme.cpp
  halvex3/tests/data/test_process_log.cpp
  halvex3/tests/data/test_recording_index.cpp
  halvex3/tests/data/test_settings.cpp
  halvex3/tests/data/test_user_files.cpp
  zansdk/tests/protocol/test_block_cipher.cpp
  zansdk/tests/abilityexports/test_model_files.cpp
  zansdk/tests/config/test_code4219.cpp
  zansdk/tests/config/test_matrix.cpp
  zansdk/tests/config/test_network.cpp
  zansdk/tests/config/test_shared.cpp
  zansdk/tests/config/test_snap.cpp
  zansdk/tests/config/test_stream.cpp
  zansdk/tests/config/test_trigger.cpp
  zansdk/tests/config/test_unit12288.cpp
  zansdk/tests/config/test_unit16386.cpp
  zansdk/tests/config/test_unit20480.cpp
  zansdk/tests/config/test_unit503.cpp
  zansdk/tests/config/test_vca_alarm.cpp
  zansdk/tests/config/test_vca_cfg.cpp
  zansdk/tests/config/test_work_state_forms.cpp
  zansdk/tests/control/test_live_view_ptz.cpp
  zansdk/tests/configexports/test_config_exports.cpp
  zansdk/tests/configexports/test_fallbacks.cpp
  zansdk/tests/configexports/test_snap_exports.cpp
)
function(halvex_gtest_dir)
  cmake_parse_arguments(T "QT" "PREFIX;DIR;TARGETS" "LIBS;LABELS;OWN" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${T_DIR}/test_*.cpp)
  set(_qt)
  if(T_QT)
    set(_qt QT)
  endif()
  set(_shared)
  set(_made)
  foreach(src ${_srcs})
    get_filename_component(stem ${src} NAME_WE)
    string(REGEX REPLACE "^test_" "" stem ${stem})
    file(STRINGS ${src} _own REGEX "AddGlobalTestEnvironment|^int main\\(")
    if(_own OR stem IN_LIST T_OWN)
      halvex_gtest(NAME ${T_PREFIX}_${stem} SOURCES ${src} LIBS ${T_LIBS} LABELS ${T_LABELS} ${_qt})
      list(APPEND _made ${T_PREFIX}_${stem})
    else()
      list(APPEND _shared ${src})
    endif()
  endforeach()
  if(_shared)
    foreach(src ${_shared})
      file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${src})
      if(_rel IN_LIST HALVEX_TEST_ALONE)
        set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
    halvex_gtest(NAME ${T_PREFIX}_tests SOURCES ${_shared} LIBS ${T_LIBS} LABELS ${T_LABELS} ${_qt})
    list(APPEND _made ${T_PREFIX}_tests)
    if(HALVEX_TEST_UNITY_BATCH GREATER 0)
      set_target_properties(${T_PREFIX}_tests PROPERTIES UNITY_BUILD ON
        UNITY_BUILD_BATCH_SIZE ${HALVEX_TEST_UNITY_BATCH})
    endif()
  endif()
  if(T_TARGETS)
    set(${T_TARGETS} ${_made} PARENT_SCOPE)
  endif()
endfunction()

include(GoogleTest)

# halvex_nonempty(<var>): a library whose folder holds no source yet still
# builds, from one generated empty unit.
function(halvex_nonempty var)
  if(NOT ${var})
    set(_stub ${CMAKE_CURRENT_BINARY_DIR}/${var}_empty.cpp)
    if(NOT EXISTS ${_stub})
      file(WRITE ${_stub} "// No sources yet.\n")
    endif()
    set(${var} ${_stub} PARENT_SCOPE)
  endif()
endfunction()

# Test programs are built for a short build, not for speed or debugging: the
# library code they drive keeps the build type's optimisation and debug
# information, while test sources compile unoptimised and without debug
# information (about half the compile time of a test source), and test
# programs link with gold without the debug sections of the libraries (a
# tenth of the link time). In sanitizer builds test sources compile
# unoptimised with line tables and link with gold keeping them, since the
# reports want lines. HALVEX_FULL_TEST_BUILD=ON builds the tests like the
# libraries.
# In every build a test target whose own sources declare no Qt object runs no
# moc step (and compiles no empty moc unit).
# A test target is one defined in a folder named tests or built from sources
# in one.
option(HALVEX_FULL_TEST_BUILD "Build test programs with the build type's optimisation and debug information" OFF)

function(halvex_test_targets dir lean)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${_targets})
    get_target_property(_type ${t} TYPE)
    get_target_property(_dir ${t} SOURCE_DIR)
    get_target_property(_sources ${t} SOURCES)
    set(_is_test FALSE)
    if(_dir MATCHES "/tests(/|$)")
      set(_is_test TRUE)
    endif()
    set(_files)
    if(_sources)
      foreach(_s ${_sources})
        if(_s MATCHES "^\\$<")
          continue()
        endif()
        if(NOT IS_ABSOLUTE "${_s}")
          set(_s "${_dir}/${_s}")
        endif()
        list(APPEND _files ${_s})
        if(_s MATCHES "/tests/")
          set(_is_test TRUE)
        endif()
      endforeach()
    endif()
    if(NOT _is_test OR _type STREQUAL "INTERFACE_LIBRARY" OR _type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(_automoc ${t} AUTOMOC)
    if(_automoc)
      set(_needs_qt_tools FALSE)
      foreach(_f ${_files})
        if(_f MATCHES "\\.(ui|qrc)$")
          set(_needs_qt_tools TRUE)
        elseif(EXISTS "${_f}" AND _f MATCHES "\\.(h|hpp|cpp|cc)$")
          file(STRINGS "${_f}" _hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|#include \".*\\.moc\"")
          if(_hits)
            set(_needs_qt_tools TRUE)
          endif()
        endif()
        if(_needs_qt_tools)
          break()
        endif()
      endforeach()
      if(NOT _needs_qt_tools)
        set_target_properties(${t} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
      endif()
    endif()
    if(lean STREQUAL "sanitize")
      target_compile_options(${t} PRIVATE -O0 -g1)
      if(_type STREQUAL "EXECUTABLE")
        target_link_options(${t} PRIVATE -fuse-ld=gold)
      endif()
    elseif(lean)
      target_compile_options(${t} PRIVATE -O0 -g0)
      if(_type STREQUAL "EXECUTABLE")
        target_link_options(${t} PRIVATE -fuse-ld=gold LINKER:--strip-debug)
      endif()
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d ${_subdirs})
    halvex_test_targets(${d} ${lean})
  endforeach()
endfunction()

function(halvex_finish_test_targets)
  set(_lean FALSE)
  if(HALVEX_SANITIZE STREQUAL "" AND NOT HALVEX_FUZZ AND NOT HALVEX_FULL_TEST_BUILD
     AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(_lean TRUE)
  elseif(NOT HALVEX_SANITIZE STREQUAL "" AND NOT HALVEX_FULL_TEST_BUILD
         AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(_lean sanitize)
  endif()
  halvex_test_targets(${CMAKE_SOURCE_DIR} ${_lean})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL halvex_finish_test_targets)
