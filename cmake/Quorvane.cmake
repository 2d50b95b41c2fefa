# Shared build settings and helpers for every module.
find_package(PkgConfig REQUIRED)
include(GNUInstallDirs)
# Installed, the program and everything it starts or loads from its own
# folder share one private folder; bin/ holds links to the commands.
set(QUORVANE_INSTALL_PKGDIR ${CMAKE_INSTALL_LIBEXECDIR}/quorvane)
# Optional engines with large dependencies install as their own components
# (and Debian packages); everything else is the "quorvane" component.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME quorvane)
find_package(Threads REQUIRED)

# A compiler cache when the machine has one: several build trees of the same
# sources (worktrees, the sanitizer build) then compile each file once.
find_program(QUORVANE_CCACHE ccache)
if(QUORVANE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${QUORVANE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QUORVANE_CCACHE})
endif()

add_compile_options(-Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 reports false -Wrestrict hits inside libstdc++'s std::string
  # (GCC bug 105329); they would fail every -Werror build.
  add_compile_options(-Wno-restrict)
endif()
if(QUORVANE_WERROR)
  add_compile_options(-Werror)
endif()

option(QUORVANE_TSAN "Build with ThreadSanitizer" OFF)
if(QUORVANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(QUORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QUORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUORVANE_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # The fuzz build covers the parsers only; the windows are not part of it.
  set(QUORVANE_GUI OFF)
  set(QUORVANE_BENCH OFF)
endif()

if(QUORVANE_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)
  set(CMAKE_AUTOMOC OFF)
endif()

# Programs, tests and window modules include by path from the source root.
include_directories(${CMAKE_SOURCE_DIR})

# Logic modules: plain C++, never Qt or X11. Each compiles against the
# folders of its own sources and of the modules it links (links to them in
# build/include/<module>), not the whole tree, and against a folder of guard
# headers that fails any X11 or XCB include. logic_links_no_gui (CTest)
# checks what their archives need from elsewhere.
set(QUORVANE_LOGIC_MODULES base platform_core platform_channel platform_desktop platform_fake service
    calendar outlook account capture config uploader_client service_readers)
set(QUORVANE_LOGIC_GUARD ${CMAKE_BINARY_DIR}/include/logic_guard)
file(GLOB_RECURSE guarded RELATIVE /usr/include /usr/include/X11/*.h /usr/include/xcb/*.h)
foreach(h IN LISTS guarded)
  if(NOT EXISTS ${QUORVANE_LOGIC_GUARD}/${h})
    file(WRITE ${QUORVANE_LOGIC_GUARD}/${h} "#error \"logic modules never include X11 or XCB headers\"\n")
  endif()
endforeach()

# quorvane_module(NAME SOURCES... [DEPS ...]) makes the library target quorvane_NAME.
function(quorvane_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(quorvane_${name} STATIC ${M_SOURCES})
  if(name IN_LIST QUORVANE_LOGIC_MODULES)
    set(own ${CMAKE_BINARY_DIR}/include/${name})
    set(dirs "")
    foreach(src IN LISTS M_SOURCES)
      get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      get_filename_component(dir ${src} DIRECTORY)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
      if(NOT rel MATCHES "^\\.\\." AND NOT rel STREQUAL "")  # generated sources are in the build tree
        list(APPEND dirs ${rel})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES dirs)
    foreach(rel IN LISTS dirs)
      if(NOT IS_SYMLINK ${own}/${rel})
        get_filename_component(parent ${own}/${rel} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${rel} ${own}/${rel} SYMBOLIC)
      endif()
    endforeach()
    set_property(TARGET quorvane_${name} PROPERTY INCLUDE_DIRECTORIES "")
    target_include_directories(quorvane_${name} PUBLIC ${own})
    target_include_directories(quorvane_${name} BEFORE PRIVATE ${QUORVANE_LOGIC_GUARD})
    set_property(GLOBAL APPEND PROPERTY QUORVANE_LOGIC_TARGETS quorvane_${name})
  else()
    target_include_directories(quorvane_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  endif()
  target_link_libraries(quorvane_${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
endfunction()

# After every module: the check that no logic archive needs Qt or X11.
function(quorvane_logic_check)
  if(QUORVANE_FUZZ)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY QUORVANE_LOGIC_TARGETS)
  set(files "")
  foreach(t IN LISTS targets)
    list(APPEND files $<TARGET_FILE:${t}>)
  endforeach()
  add_test(NAME logic_links_no_gui COMMAND ${CMAKE_SOURCE_DIR}/tests/tools/logic-links-no-gui.sh ${files})
  set_tests_properties(logic_links_no_gui PROPERTIES LABELS fast TIMEOUT 120)
endfunction()

# quorvane_test(NAME SOURCES... [DEPS ...] [LABELS ...] [WRAPPER ...] [ENV ...])
# One GoogleTest executable registered with CTest. LABELS separate the fast
# suite from suites that need a server or a display ("x11", "caldav", "e2e",
# "keyring"). WRAPPER is a command that runs the test (for example the X11 or
# keyring wrapper under tests/tools).
# A package build (BUILD_TESTING=OFF, QUORVANE_BENCH=OFF) needs neither
# GoogleTest nor Google Benchmark.
option(BUILD_TESTING "Build the test programs (needs GoogleTest)" ON)
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
endif()
if(QUORVANE_BENCH)
  find_package(benchmark REQUIRED)
endif()

# quorvane_bench(NAME SOURCES... DEPS ...): a Google Benchmark program in build/bin/bench.
function(quorvane_bench name)
  if(NOT QUORVANE_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/bench)
  target_compile_definitions(${name} PRIVATE
    QUORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

function(quorvane_test name)
  if(QUORVANE_FUZZ OR NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LABELS;WRAPPER;ENV;FIXTURES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/tests)
  target_compile_definitions(${name} PRIVATE
    QUORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}>)
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels fast)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 600)
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
  if(T_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
endfunction()

# quorvane_fuzzer(NAME SOURCES... DEPS ... [CORPUS dir]) builds a libFuzzer target
# (only in the fuzz build). CORPUS is a seed folder in the source tree.
function(quorvane_fuzzer name)
  if(NOT QUORVANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/fuzz)
  if(F_CORPUS)
    file(WRITE ${CMAKE_BINARY_DIR}/bin/fuzz/${name}.corpus "${CMAKE_SOURCE_DIR}/${F_CORPUS}\n")
  endif()
endfunction()
