# Helpers shared by every folder.
include(GoogleTest)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

# Every Qt target builds without the APIs deprecated before Qt 5.15 and refuses narrowing
# conversions between a signal's and a slot's arguments.
set(KX_QT_DEFINITIONS QT_DISABLE_DEPRECATED_BEFORE=0x050F00 QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)

# kx_library(<target> [DEPS libs...]) : one library per folder; public headers under include/.
# QT: the folder has QObject classes; their headers (public and private) go through moc.
# RESOURCES: Qt resource files (.qrc) compiled into the library.
function(kx_library target)
  cmake_parse_arguments(KX "QT" "" "DEPS;PRIVATE_DEPS;RESOURCES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(KX_QT)
    file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/include/*.h ${CMAKE_CURRENT_SOURCE_DIR}/src/*.h)
    list(APPEND srcs ${hdrs})
  endif()
  add_library(${target} STATIC ${srcs} ${KX_RESOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${KX_DEPS} PRIVATE ${KX_PRIVATE_DEPS})
  if(KX_QT)
    kx_qt_code_generators(${target} ${srcs} ${KX_RESOURCES})
    target_compile_definitions(${target} PRIVATE ${KX_QT_DEFINITIONS})
    kx_library_precompiled_headers(${target} ${KX_DEPS} ${KX_PRIVATE_DEPS})
  endif()
endfunction()

# How ctest runs a GoogleTest program. A process per program (the default) or per shard: starting
# a sanitized process costs far more than most cases take, and every case passes in one process
# with the others, in any order. PER_CASE: each case in a process of its own, for the programs
# whose cases cannot share one. SHARDS n: the cases split in n tests (GoogleTest's sharding), for
# a long program whose cases would otherwise run one after another at the end of the suite.
# A failing program's output names the failing cases; -DKX_TEST_PER_CASE=ON registers every case
# of every program on its own (to find a case that leans on another).
option(KX_TEST_PER_CASE "Register every GoogleTest case as a test of its own" OFF)
set(KX_TEST_PROGRAM_TIMEOUT 300 CACHE STRING "Time limit in seconds of a whole test program or shard")

# The programs that take longest, with the seconds each took in a stress run on two cores beside
# two busy loops (scripts/stress-test lists them, with each one's CPU seconds): ctest starts them
# first (the COST property), so that none is left running alone at the end while the other core
# idles. Without it a clean clone's ctest, which has no times of an earlier run, starts the tests
# in the order they are declared. A program not listed costs nothing and starts after these. A
# program in shards: the seconds of its longest shard (each is started by it). Most of these wait
# (on their peers, timers, the windowing system) far more than they compute: a faster machine
# shortens them little.
set(KX_TEST_COSTS
  kx_test_api=268 kx_test_chat_rooms_service=248 kx_test_chat_nat_calls=248
  kx_test_chat_call_service=245 kx_test_chat_call_memory=224 kx_test_chat_call_paths=174
  kx_test_core_chat_restarts=148 kx_test_chat_restart_in_groups=131 kx_test_chat_call_sound=110
  kx_test_core_chat_delivery=110 kx_test_platform_core=109 kx_test_chat_contact_invitations=106
  kx_test_core_chat_service=96 kx_test_platform_web_view=95 kx_test_cloud_service=83
  kx_test_video=82 kx_test_chat_screen_pictures=80 kx_test_core_service=74 kx_test_core_model=73
  kx_test_chat_every_way_in=64 kx_test_messages_statistics_pages=63
  kx_test_core_chat_reliability=62 kx_test_chat=56 kx_test_chat_screen_long_texts=48
  kx_test_protocol=47 kx_test_core_chat_slow_archive=44 kx_test_core_chat_groups=43
  kx_test_platform_web_dialogs=42 kx_test_sim=42 kx_test_inspection=40
  kx_test_inspection_ranking_pages=38 kx_test_chatkit=35 kx_nat2_test=34)

# Per case, test names come from each table's name generator alone: printed parameter values
# (raw bytes for a record) would make them change from build to build.
function(kx_register_gtest name label per_case shards timeout)
  if(NOT timeout)
    set(timeout ${KX_TEST_PROGRAM_TIMEOUT})
  endif()
  # A case in a process of its own has a program's time limit: the cases that need a process each
  # (a peak of memory measured over a 100,000-device account's lists) are among the heaviest, and
  # a crowded machine stretches them past any tighter limit.
  if(per_case OR KX_TEST_PER_CASE)
    gtest_discover_tests(${name} PROPERTIES LABELS ${label} TIMEOUT ${timeout}
                         ${KX_TEST_ENVIRONMENT} DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES)
    return()
  endif()
  if(NOT shards)
    set(shards 1)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    set(test ${name})
    if(shards GREATER 1)
      math(EXPR n "${i} + 1")
      set(test ${name}.shard${n})
    endif()
    add_test(NAME ${test} COMMAND ${name})
    set_tests_properties(${test} PROPERTIES LABELS ${label} TIMEOUT ${timeout} ${KX_TEST_ENVIRONMENT})
    foreach(entry IN LISTS KX_TEST_COSTS)
      if(entry MATCHES "^${name}=([0-9]+)$")
        set_tests_properties(${test} PROPERTIES COST ${CMAKE_MATCH_1})
      endif()
    endforeach()
    # Even a single shard says so: scripts/run-shuffled finds the programs by it.
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT GTEST_TOTAL_SHARDS=${shards}
                                                          GTEST_SHARD_INDEX=${i})
  endforeach()
endfunction()

# kx_test(<name> LABEL <label> SOURCES ... LIBS ... [PER_CASE] [SHARDS n] [TIMEOUT s]): a
# GoogleTest program, registered with ctest as above.
# kx_test_build_options(<name> [<carrier>]): in the throw-away CI tree the test programs are built
# without optimisation: they are a third of the compile and mostly glue around the libraries,
# which keep -O1; -O0 compiles them about a third faster and the test phase hardly notices.
# <carrier>: whose precompiled headers the program reuses (kx_test_pch unless given; see below).
function(kx_test_build_options name)
  if(KX_CI_TREE)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  set(carrier kx_test_pch)
  if(ARGC GREATER 1)
    set(carrier ${ARGV1})
  endif()
  kx_test_use_precompiled_headers(${name} ${carrier})
endfunction()

# Precompiled headers of the test programs (KX_PCH, on in the clang-built throw-away test tree).
# Every test program parses GoogleTest and GoogleMock, and every Qt one Qt's core, GUI, widget and
# test headers besides: about half the compile of a Qt test program's batch. The two carriers
# below parse them once for the whole tree and every test program under tests/ reuses their
# header. A precompiled header serves only compiles with its language options, so the carriers are
# built as a test program is (-O0, position-independent, the tree's sanitizers), and the programs
# outside tests/ (the device and fuzz folders add the fuzzer's coverage) go without.
set(kx_pch_default OFF)
if(KX_CI_TREE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(kx_pch_default ON)
endif()
option(KX_PCH "Test programs and Qt libraries use precompiled headers" ${kx_pch_default})

set(KX_TEST_PCH_HEADERS
  <gmock/gmock.h> <gtest/gtest.h>
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string>
  <string_view> <thread> <unordered_map> <utility> <vector>)
# Qt's core whole; of the GUI and widget modules the classes the tests use (their umbrella
# headers would bring OpenGL's headers into programs that include GLES's).
set(KX_QT_TEST_PCH_HEADERS
  <QtCore> <QColor> <QFont> <QGuiApplication> <QIcon> <QImage> <QKeyEvent> <QMouseEvent>
  <QPainter> <QPainterPath> <QPixmap> <QResizeEvent> <QStandardItemModel> <QApplication>
  <QFormLayout> <QHBoxLayout> <QLabel> <QLineEdit> <QPushButton> <QScrollArea> <QScrollBar>
  <QToolButton> <QVBoxLayout> <QWidget> <QAbstractItemModelTester> <QSignalSpy> <QTest>)

# Boost.Asio's headers alone take a sanitized compile several seconds to parse, in every batch
# that includes them: the device runtime, the pjlib layer, the simulators and the tests written
# against them. Those targets parse them once, from a carrier of their own (kx_asio_pch_carrier),
# and the test programs that include them from kx_asio_test_pch (kx_test ... ASIO). The other
# targets go without: a precompiled header that a compile does not use still costs it about a
# second. <utility> first: Boost 1.74's Asio uses std::exchange without including it.
set(KX_ASIO_PCH_HEADERS <utility> <boost/asio.hpp>)

# The Qt libraries of the app and the platform (KX_PCH as well): each batch of a library parses Qt's
# core and the GUI classes most files use, and a screen library's the widget classes besides,
# about a quarter of a batch's compile. Two carriers parse them once for all the libraries (one
# without widgets, one with), built as a library is (-O1, position-independent, threads on: a
# precompiled header serves only compiles with its language options). The list only saves
# parsing: every file still includes what it uses, and the plain tree builds without it.
set(KX_QT_LIBRARY_PCH_HEADERS
  <algorithm> <chrono> <cmath> <functional> <memory> <mutex> <optional> <vector>
  <QtCore> <QColor> <QFont> <QImage> <QPainter> <QPainterPath> <QPixmap>)
set(KX_QT_WIDGETS_LIBRARY_PCH_HEADERS
  <QApplication> <QFormLayout> <QGridLayout> <QHBoxLayout> <QKeyEvent> <QLabel> <QLineEdit>
  <QMouseEvent> <QPushButton> <QResizeEvent> <QScrollArea> <QScrollBar> <QToolButton>
  <QVBoxLayout> <QWidget>)

# The carriers, made with the first Qt library.
function(kx_library_pch_carriers)
  if(TARGET kx_qt_library_pch)
    return()
  endif()
  find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Network Widgets)
  set(stub ${PROJECT_BINARY_DIR}/kx_library_pch.cpp)
  file(CONFIGURE OUTPUT ${stub} CONTENT "// The translation unit that carries the Qt libraries' precompiled headers.\n")
  add_library(kx_qt_library_pch OBJECT ${stub})
  target_link_libraries(kx_qt_library_pch PRIVATE Qt5::Core Qt5::Gui Qt5::Network)
  target_precompile_headers(kx_qt_library_pch PRIVATE ${KX_QT_LIBRARY_PCH_HEADERS})
  add_library(kx_qt_widgets_library_pch OBJECT ${stub})
  target_link_libraries(kx_qt_widgets_library_pch PRIVATE Qt5::Core Qt5::Gui Qt5::Network Qt5::Widgets)
  target_precompile_headers(kx_qt_widgets_library_pch PRIVATE ${KX_QT_LIBRARY_PCH_HEADERS}
                                                              ${KX_QT_WIDGETS_LIBRARY_PCH_HEADERS})
  foreach(carrier kx_qt_library_pch kx_qt_widgets_library_pch)
    set_target_properties(${carrier} PROPERTIES UNITY_BUILD OFF)
    target_compile_definitions(${carrier} PRIVATE ${KX_QT_DEFINITIONS})
    target_compile_options(${carrier} PRIVATE -pthread)
    # No time stamps of the headers in clang's precompiled header: a copy from ccache stays valid.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      target_compile_options(${carrier} PRIVATE -Xclang -fno-pch-timestamp)
    endif()
    kx_pch_ccache(${carrier})
  endforeach()
endfunction()

# kx_asio_pch_carrier(<carrier>): a carrier of Asio's headers made in the calling folder, so
# that it is built with that folder's options (the device folders' fuzzing coverage, for one: a
# precompiled header serves only compiles with its language options). It names no Boost target:
# a compile may define macros its precompiled header did not see, but not the reverse, and
# Boost's own (no auto-linking, the shared system library) change nothing on this platform.
function(kx_asio_pch_carrier carrier)
  if(NOT KX_PCH OR TARGET ${carrier})
    return()
  endif()
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/${carrier}.cpp)
  file(CONFIGURE OUTPUT ${stub} CONTENT "// The translation unit that carries Boost.Asio's precompiled headers.\n")
  add_library(${carrier} OBJECT ${stub})
  target_precompile_headers(${carrier} PRIVATE ${KX_ASIO_PCH_HEADERS})
  set_target_properties(${carrier} PROPERTIES UNITY_BUILD OFF)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${carrier} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
  kx_pch_ccache(${carrier})
endfunction()

# kx_use_asio_pch(<carrier> <targets...>): libraries (position-independent, as the carrier) of the
# calling folder whose sources include Asio reuse <carrier>, made here if it is not yet.
function(kx_use_asio_pch carrier)
  if(NOT KX_PCH)
    return()
  endif()
  kx_asio_pch_carrier(${carrier})
  foreach(target IN LISTS ARGN)
    target_precompile_headers(${target} REUSE_FROM ${carrier})
    kx_pch_ccache(${target})
  endforeach()
endfunction()

# Qt's test module gives every program that links it the build tree's absolute path as a macro
# (QT_TESTCASE_BUILDDIR, read by QFINDTESTDATA and QTEST_MAIN, which the tests here do not use), so
# that ccache, which hashes the macros as they are written, misses every compile of a Qt test
# program in a tree at another path (a fresh clone). Its target is made once here, without the
# macro, for every folder below (each folder's find_package takes the target it finds).
find_package(Qt5 5.15 QUIET COMPONENTS Test)
if(TARGET Qt5::Test)
  get_target_property(kx_qt_test_definitions Qt5::Test INTERFACE_COMPILE_DEFINITIONS)
  if(kx_qt_test_definitions)
    list(FILTER kx_qt_test_definitions EXCLUDE REGEX "^QT_TESTCASE_BUILDDIR=")
    set_target_properties(Qt5::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${kx_qt_test_definitions}")
  endif()
endif()

# ccache told that a precompiled header's macros and time stamps are its own, through a launcher
# (cmake/ccache-pch) that keeps the tree's path out of what ccache hashes for the compiles that use
# one, so that a tree at another path (a fresh clone) hits the cache for them as for the others.
function(kx_pch_ccache target)
  if(KX_CCACHE)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${PROJECT_SOURCE_DIR}/cmake/ccache-pch;${PROJECT_SOURCE_DIR};${KX_CCACHE}")
  endif()
endfunction()

# kx_library_precompiled_headers(<target> <its deps...>): a library whose deps bring Qt's widgets
# (Widgets itself, or a library that exports it) reuses the carrier with the widget classes.
function(kx_library_precompiled_headers target)
  if(NOT KX_PCH)
    return()
  endif()
  kx_library_pch_carriers()
  set(carrier kx_qt_library_pch)
  foreach(dep IN LISTS ARGN)
    if(dep MATCHES "^(Qt5::Widgets|Qt5::WebEngineWidgets|kx_platform_ui|kx_platform_media|.*_ui)$")
      set(carrier kx_qt_widgets_library_pch)
      break()
    endif()
  endforeach()
  # Some libraries' packages turn threads on and some do not; on here they are on in all.
  target_compile_options(${target} PRIVATE -pthread)
  target_precompile_headers(${target} REUSE_FROM ${carrier})
  kx_pch_ccache(${target})
endfunction()

# kx_test_precompiled_headers(): the carriers, made once in the tests folder before its programs.
function(kx_test_precompiled_headers)
  if(NOT KX_PCH)
    return()
  endif()
  find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Test)
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/kx_test_pch.cpp)
  file(CONFIGURE OUTPUT ${stub} CONTENT "// The translation unit that carries the test programs' precompiled headers.\n")
  add_library(kx_test_pch OBJECT ${stub})
  target_link_libraries(kx_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(kx_test_pch PRIVATE ${KX_TEST_PCH_HEADERS})
  add_library(kx_qt_test_pch OBJECT ${stub})
  target_link_libraries(kx_qt_test_pch PRIVATE GTest::gtest GTest::gmock Qt5::Core Qt5::Gui Qt5::Widgets
                                               Qt5::Test)
  target_compile_definitions(kx_qt_test_pch PRIVATE ${KX_QT_DEFINITIONS})
  target_precompile_headers(kx_qt_test_pch PRIVATE ${KX_TEST_PCH_HEADERS} ${KX_QT_TEST_PCH_HEADERS})
  add_library(kx_asio_test_pch OBJECT ${stub})
  target_link_libraries(kx_asio_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(kx_asio_test_pch PRIVATE ${KX_TEST_PCH_HEADERS} ${KX_ASIO_PCH_HEADERS})
  foreach(carrier kx_test_pch kx_qt_test_pch kx_asio_test_pch)
    set_target_properties(${carrier} PROPERTIES UNITY_BUILD OFF)
    # No time stamps of the headers in clang's precompiled header: a copy from ccache stays valid.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      target_compile_options(${carrier} PRIVATE -Xclang -fno-pch-timestamp)
    endif()
    kx_test_build_options(${carrier} ${carrier})
  endforeach()
endfunction()

# A test program under tests/ compiles with <carrier>'s precompiled header: position-independent
# code like the carrier (a program that links Qt is, one that does not would be position-
# independent executable code, which a precompiled header does not mix), and ccache told that a
# precompiled header's macros and time stamps are its own.
function(kx_test_use_precompiled_headers name carrier)
  if(NOT KX_PCH OR NOT TARGET ${carrier})
    return()
  endif()
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT rel MATCHES "^tests(/|$)")
    return()
  endif()
  target_compile_options(${name} PRIVATE -fPIC)
  if(NOT name STREQUAL carrier)
    target_precompile_headers(${name} REUSE_FROM ${carrier})
  endif()
  kx_pch_ccache(${name})
endfunction()

# Joined test programs. Every test program starts a sanitized process, links a copy of
# GoogleTest's main and (a Qt one) makes a QApplication: the links and starts of two hundred small
# programs cost more CPU than most of their cases. kx_test_join(<program>) in a folder's
# CMakeLists.txt makes the test programs declared after it, in that folder and the folders under
# it, parts of one program <program>: each part is compiled as before (its own sources, unity
# batch, definitions and include folders, as an object library of its name) and <program> links
# them all, runs with one main (the Qt main when any part is a Qt test) and is one ctest test with
# the folder's label. A part's cases pass beside the other parts' in one process, in any order
# (run-shuffled checks it), and run alone with --gtest_filter as before.
# A program stays apart, a process of its own, when it
#  - says APART (why, in a comment beside it),
#  - runs through an EXECUTOR (a private keyring or X server) or loads a web engine,
#  - runs case by case (PER_CASE) or in shards (SHARDS),
#  - starts a chat server of its own (links kx_sim_im), enters a network namespace
#    (kx_test_netns: process-wide, and only while the process has one thread) or makes a GL
#    context (kx_test_egl).
function(kx_test_join program)
  set(KX_TEST_JOIN ${program} PARENT_SCOPE)
  get_property(known GLOBAL PROPERTY KX_TEST_JOINS)
  if(program IN_LIST known)
    message(FATAL_ERROR "kx_test_join: ${program} is declared twice")
  endif()
  set_property(GLOBAL APPEND PROPERTY KX_TEST_JOINS ${program})
  # A deferred call reads its arguments when it runs: the name goes in as text.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL kx_test_join_finish [[${program}]])")
endfunction()

# kx_test_join_target(<out> <apart> <libs...>): the joined program a test program declared here
# becomes part of, or nothing when it stays apart.
function(kx_test_join_target out apart)
  set(${out} "" PARENT_SCOPE)
  if(NOT KX_TEST_JOIN OR apart)
    return()
  endif()
  foreach(lib IN ITEMS kx_sim_im kx_test_netns kx_test_egl)
    if(lib IN_LIST ARGN)
      return()
    endif()
  endforeach()
  set(${out} ${KX_TEST_JOIN} PARENT_SCOPE)
endfunction()

# kx_test_join_add(<program> <part> <label> <timeout> <qt> <libs...>): records a part of a joined
# program and the libraries it names, which the program links itself: a library's interface
# sources (the app's bundle of resources, for one) reach only the targets that link it directly.
function(kx_test_join_add program part label timeout qt)
  set_property(GLOBAL APPEND PROPERTY KX_TEST_JOIN_${program}_LIBS ${ARGN})
  get_property(known_label GLOBAL PROPERTY KX_TEST_JOIN_${program}_LABEL)
  if(known_label AND NOT known_label STREQUAL label)
    message(FATAL_ERROR "${part} (label ${label}) cannot join ${program} (label ${known_label})")
  endif()
  set_property(GLOBAL PROPERTY KX_TEST_JOIN_${program}_LABEL ${label})
  set_property(GLOBAL APPEND PROPERTY KX_TEST_JOIN_${program}_PARTS ${part})
  if(qt)
    set_property(GLOBAL PROPERTY KX_TEST_JOIN_${program}_QT ON)
  endif()
  if(NOT timeout)
    set(timeout ${KX_TEST_PROGRAM_TIMEOUT})
  endif()
  get_property(longest GLOBAL PROPERTY KX_TEST_JOIN_${program}_TIMEOUT)
  if(NOT longest OR timeout GREATER longest)
    set_property(GLOBAL PROPERTY KX_TEST_JOIN_${program}_TIMEOUT ${timeout})
  endif()
endfunction()

# Made at the end of the folder that declared the join, once every part is known.
function(kx_test_join_finish program)
  get_property(parts GLOBAL PROPERTY KX_TEST_JOIN_${program}_PARTS)
  if(NOT parts)
    return()
  endif()
  get_property(label GLOBAL PROPERTY KX_TEST_JOIN_${program}_LABEL)
  get_property(qt GLOBAL PROPERTY KX_TEST_JOIN_${program}_QT)
  # Its parts' cases one after another: the longest part's limit, and at least twice a program's.
  get_property(timeout GLOBAL PROPERTY KX_TEST_JOIN_${program}_TIMEOUT)
  math(EXPR least "2 * ${KX_TEST_PROGRAM_TIMEOUT}")
  if(timeout LESS least)
    set(timeout ${least})
  endif()
  # The program's own code is its main; a target needs one source, which says so.
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/${program}_parts.cpp)
  string(REPLACE ";" " " part_names "${parts}")
  file(CONFIGURE OUTPUT ${stub}
       CONTENT "// ${program}: the cases of ${part_names}, linked from their object files.\n")
  add_executable(${program} ${stub})
  set_target_properties(${program} PROPERTIES UNITY_BUILD OFF)
  set(main GTest::gtest_main)
  if(qt)
    set(main kx_qt_test_main)
    target_compile_definitions(${program} PRIVATE ${KX_QT_DEFINITIONS})
  endif()
  # The project's libraries; an imported target found in a part's folder is not seen here, and
  # reaches the program through the part.
  get_property(named GLOBAL PROPERTY KX_TEST_JOIN_${program}_LIBS)
  list(REMOVE_DUPLICATES named)
  set(libs)
  foreach(lib IN LISTS named)
    if(TARGET ${lib})
      list(APPEND libs ${lib})
    endif()
  endforeach()
  target_link_libraries(${program} PRIVATE ${parts} ${libs} ${main} GTest::gtest GTest::gmock
                                           Threads::Threads)
  kx_register_gtest(${program} ${label} "" "" "${timeout}")
  set_property(GLOBAL APPEND PROPERTY KX_TESTS_${label} ${program})
endfunction()

# kx_test(<name> LABEL <label> SOURCES ... LIBS ... [PER_CASE] [SHARDS n] [TIMEOUT s] [APART]
#         [ASIO]): a GoogleTest program, or a part of the folder's joined program (see
# kx_test_join). ASIO: its sources include Boost.Asio's headers, which come precompiled.
function(kx_test name)
  cmake_parse_arguments(KX "PER_CASE;APART;ASIO" "LABEL;SHARDS;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  set(apart ${KX_APART})
  if(KX_PER_CASE OR (KX_SHARDS AND KX_SHARDS GREATER 1))
    set(apart ON)
  endif()
  kx_test_join_target(join "${apart}" ${KX_LIBS})
  if(join)
    add_library(${name} OBJECT ${KX_SOURCES})
  else()
    add_executable(${name} ${KX_SOURCES})
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(KX_ASIO)
    kx_test_build_options(${name} kx_asio_test_pch)
  else()
    kx_test_build_options(${name})
  endif()
  target_link_libraries(${name} PRIVATE ${KX_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/include)
  if(join)
    kx_test_join_add(${join} ${name} ${KX_LABEL} "${KX_TIMEOUT}" OFF ${KX_LIBS})
    return()
  endif()
  kx_register_gtest(${name} ${KX_LABEL} "${KX_PER_CASE}" "${KX_SHARDS}" "${KX_TIMEOUT}")
  set_property(GLOBAL APPEND PROPERTY KX_TESTS_${KX_LABEL} ${name})
endfunction()

# kx_qt_code_generators(<target> <sources...>): Qt's code generators for a target. rcc runs only
# when the sources list a resource file (.qrc). In the throw-away CI tree moc runs only on a
# target whose sources declare a QObject class (or gadget, or namespace): the code generators'
# step, its compiler run for the predefined macros and the (empty) file of moc's output cost each
# target without one about a second. The CI tree configures again when a scanned source changes;
# a developer's tree keeps moc on, so that a class made a QObject needs no new configure.
function(kx_qt_code_generators name)
  set(moc OFF)
  set(rcc OFF)
  foreach(src IN LISTS ARGN)
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(path MATCHES "\\.qrc$")
      set(rcc ON)
    elseif(KX_CI_TREE AND EXISTS ${path} AND NOT IS_DIRECTORY ${path})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
      file(STRINGS ${path} qt_meta REGEX "Q_(OBJECT|GADGET|NAMESPACE)" LIMIT_COUNT 1)
      if(qt_meta)
        set(moc ON)
      endif()
    endif()
  endforeach()
  if(NOT KX_CI_TREE)
    set(moc ON)
  endif()
  set_target_properties(${name} PROPERTIES AUTOMOC ${moc} AUTORCC ${rcc})
endfunction()

# kx_qt_test(<name> LABEL <label> SOURCES ... LIBS ...): a GoogleTest program whose main makes the
# QApplication first (offscreen unless a display or QT_QPA_PLATFORM says otherwise); moc runs on
# its sources when they declare QObject classes. EXECUTOR: a wrapper that ctest lists and runs the program through (a private
# D-Bus session with a keyring, for one). WEB_ENGINE: the program loads Qt WebEngine (its main
# then carries the leak suppressions of Chromium's at-exit state). PER_CASE, SHARDS, TIMEOUT and
# APART as for kx_test; a program with an EXECUTOR or a web engine stays apart.
function(kx_qt_test name)
  cmake_parse_arguments(KX "WEB_ENGINE;PER_CASE;APART" "LABEL;EXECUTOR;SHARDS;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  set(apart ${KX_APART})
  if(KX_WEB_ENGINE OR KX_EXECUTOR OR KX_PER_CASE OR (KX_SHARDS AND KX_SHARDS GREATER 1))
    set(apart ON)
  endif()
  kx_test_join_target(join "${apart}" ${KX_LIBS})
  if(join)
    add_library(${name} OBJECT ${KX_SOURCES})
  else()
    add_executable(${name} ${KX_SOURCES})
  endif()
  kx_test_build_options(${name} kx_qt_test_pch)
  kx_qt_code_generators(${name} ${KX_SOURCES})
  target_compile_definitions(${name} PRIVATE ${KX_QT_DEFINITIONS})
  if(KX_EXECUTOR)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${KX_EXECUTOR})
  endif()
  set(main kx_qt_test_main)
  if(KX_WEB_ENGINE)
    set(main kx_qt_web_test_main)
  endif()
  if(join)
    # The main comes with the joined program; the part needs its headers only (found here: a
    # folder's imported targets are not seen in another folder's).
    find_package(Qt5 5.15 REQUIRED COMPONENTS Widgets Test)
    set(main Qt5::Widgets Qt5::Test)
  endif()
  target_link_libraries(${name} PRIVATE ${KX_LIBS} ${main} GTest::gtest GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/include)
  if(join)
    kx_test_join_add(${join} ${name} ${KX_LABEL} "${KX_TIMEOUT}" ON ${KX_LIBS})
    return()
  endif()
  kx_register_gtest(${name} ${KX_LABEL} "${KX_PER_CASE}" "${KX_SHARDS}" "${KX_TIMEOUT}")
  set_property(GLOBAL APPEND PROPERTY KX_TESTS_${KX_LABEL} ${name})
endfunction()

# kx_embed_lsan_suppressions(<target> <file>...): under AddressSanitizer, the text of the named
# files of tests/support/sanitizers/ is compiled into <target> as the generated header
# "lsan_suppressions.h" (kx_lsan_suppressions) with KX_LSAN_SUPPRESSIONS defined; the program's
# __lsan_default_suppressions hands it over, so no run needs an environment variable.
function(kx_embed_lsan_suppressions target)
  if(NOT KX_SANITIZE MATCHES "address")
    return()
  endif()
  set(text "")
  foreach(name IN LISTS ARGN)
    set(file ${PROJECT_SOURCE_DIR}/tests/support/sanitizers/${name})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(READ ${file} part)
    string(APPEND text "${part}")
  endforeach()
  set(kx_lsan_suppressions "${text}")
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated/${target})
  file(CONFIGURE OUTPUT ${generated}/lsan_suppressions.h
       CONTENT "#pragma once\n// Generated from tests/support/sanitizers/: ${ARGN}\nstatic const char kx_lsan_suppressions[] = R\"kxsupp(@kx_lsan_suppressions@)kxsupp\";\n"
       @ONLY)
  target_include_directories(${target} PRIVATE ${generated})
  target_compile_definitions(${target} PRIVATE KX_LSAN_SUPPRESSIONS=1)
endfunction()

# kx_bench(<name> SOURCES ... LIBS ...)
function(kx_bench name)
  cmake_parse_arguments(KX "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${KX_SOURCES})
  target_link_libraries(${name} PRIVATE ${KX_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# Unity builds (KX_UNITY, on in a throw-away test tree): a target's sources are compiled in
# batches, so every file-local name (anonymous namespace, static, type alias, using-directive)
# must be unique within its target. A source whose file-local names clash with a neighbour's is
# compiled on its own when listed here (path from the project's root); renaming the clashing name
# is the better fix for new code.
set(KX_UNITY_ALONE
  # Each defines its own log sender k_sender (and err_text, now_ms).
  device/connect/src/nat2/ctrling.cpp
  device/connect/src/nat2/nat2_module.cpp
  device/connect/src/nat2/nat_trav.cpp
  device/connect/src/nat2/session_connecter.cpp
  device/connect/src/nat2/upnp.cpp
  device/connect/src/nat2/xstun_msg.cpp
  # Each defines k_session_failure.
  device/protocol/session/src/commands/playback_command.cpp
  device/protocol/session/src/commands/real_time_audio_command.cpp
  device/protocol/session/src/commands/real_time_video_command.cpp
  # An overload of code() beside soap_account_operations.cpp's.
  sim/web/src/soap_inspection_operations.cpp
  # answer_waiter_t names another type in each.
  tests/device/protocol/playback_command_test.cpp)

# Applies KX_UNITY_ALONE in every folder of the build (a source file's properties belong to the
# folder whose targets use it); the top CMakeLists.txt calls it once every folder is added.
function(kx_unity_apply_alone dir)
  set(files)
  foreach(f IN LISTS KX_UNITY_ALONE)
    list(APPEND files ${PROJECT_SOURCE_DIR}/${f})
  endforeach()
  if(files)
    set_source_files_properties(${files} DIRECTORY ${dir} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kx_unity_apply_alone(${sub})
  endforeach()
endfunction()

# kx_fuzz_coverage(<dir>): libFuzzer's coverage on every target built in the folders under <dir>
# that hold the device side or the fuzz targets (what a fuzzing program runs); the rest of a
# KX_FUZZ tree (app, platform, simulators, tests) goes without it.
function(kx_fuzz_coverage dir)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  if(rel MATCHES "^(device|fuzz)(/|$)")
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$")
        target_compile_options(${t} PRIVATE -fsanitize=fuzzer-no-link)
      endif()
    endforeach()
  endif()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kx_fuzz_coverage(${sub})
  endforeach()
endfunction()

# kx_fuzz_reader_coverage(<folder> <source>...): in a KX_FUZZ tree, libFuzzer's coverage on the
# named sources of the library of <folder> (a folder of the app half, whose libraries otherwise
# go without it: relative paths are under its src/), so that a fuzzing program of a reader there
# is guided through the reader itself and not only through its own entry. Each such source is
# compiled alone, without the library's precompiled header (made without the coverage, which
# clang refuses to mix) and outside its unity batches; the rest of the library is as before.
function(kx_fuzz_reader_coverage folder)
  if(NOT KX_FUZZ)
    return()
  endif()
  set(files)
  foreach(f IN LISTS ARGN)
    list(APPEND files ${PROJECT_SOURCE_DIR}/${folder}/src/${f})
  endforeach()
  set_source_files_properties(${files} DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} PROPERTIES
    COMPILE_OPTIONS -fsanitize=fuzzer-no-link SKIP_UNITY_BUILD_INCLUSION ON
    SKIP_PRECOMPILE_HEADERS ON)
endfunction()
