# Helpers shared by every folder.
include(GoogleTest)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

# Every Qt target builds without the APIs deprecated before Qt 5.15 and refuses narrowing
# conversions between a signal's and a slot's arguments.
set(KX_QT_DEFINITIONS QT_DISABLE_DEPRECATED_BEFORE=0x050F00 QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)

# kx_library(<target> [DEPS libs...]) : one library per folder; public headers under include/.
# QT: the folder has QObject classes; their headers (public and private) go through moc.
function(kx_library target)
  cmake_parse_arguments(KX "QT" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(KX_QT)
    file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/include/*.h ${CMAKE_CURRENT_SOURCE_DIR}/src/*.h)
    list(APPEND srcs ${hdrs})
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${KX_DEPS} PRIVATE ${KX_PRIVATE_DEPS})
  if(KX_QT)
    set_target_properties(${target} PROPERTIES AUTOMOC ON AUTORCC ON)
    target_compile_definitions(${target} PRIVATE ${KX_QT_DEFINITIONS})
  endif()
endfunction()

# kx_test(<name> LABEL <label> SOURCES ... LIBS ...): a GoogleTest program; every test case
# runs in its own process (the worker pool and the registry live for the whole process).
function(kx_test name)
  cmake_parse_arguments(KX "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${KX_SOURCES})
  target_link_libraries(${name} PRIVATE ${KX_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/include)
  # Test names come from each table's name generator alone: printed parameter values (raw bytes
  # for a record) would make them change from build to build.
  gtest_discover_tests(${name} PROPERTIES LABELS ${KX_LABEL} TIMEOUT 60 ${KX_TEST_ENVIRONMENT}
                       DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES)
  set_property(GLOBAL APPEND PROPERTY KX_TESTS_${KX_LABEL} ${name})
endfunction()

# kx_qt_test(<name> LABEL <label> SOURCES ... LIBS ...): a GoogleTest program whose main makes the
# QApplication first (offscreen unless a display or QT_QPA_PLATFORM says otherwise); moc runs on
# its sources. EXECUTOR: a wrapper that ctest lists and runs the program through (a private
# D-Bus session with a keyring, for one). WEB_ENGINE: the program loads Qt WebEngine (its main
# then carries the leak suppressions of Chromium's at-exit state).
function(kx_qt_test name)
  cmake_parse_arguments(KX "WEB_ENGINE" "LABEL;EXECUTOR" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${KX_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
  target_compile_definitions(${name} PRIVATE ${KX_QT_DEFINITIONS})
  if(KX_EXECUTOR)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${KX_EXECUTOR})
  endif()
  set(main kx_qt_test_main)
  if(KX_WEB_ENGINE)
    set(main kx_qt_web_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${KX_LIBS} ${main} GTest::gtest GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/include)
  # Test names come from each table's name generator alone: printed parameter values (raw bytes
  # for a record) would make them change from build to build.
  gtest_discover_tests(${name} PROPERTIES LABELS ${KX_LABEL} TIMEOUT 60 ${KX_TEST_ENVIRONMENT}
                       DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES)
  set_property(GLOBAL APPEND PROPERTY KX_TESTS_${KX_LABEL} ${name})
endfunction()

# kx_bench(<name> SOURCES ... LIBS ...)
function(kx_bench name)
  cmake_parse_arguments(KX "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${KX_SOURCES})
  target_link_libraries(${name} PRIVATE ${KX_LIBS} benchmark::benchmark Threads::Threads)
endfunction()
