# desk_add_test(NAME SOURCES a_test.cpp ... LIBS lib ... [QT])
# Builds one GoogleTest binary and registers its tests with CTest.
# QT: the binary brings its own main (tests that need a QApplication);
# otherwise gtest_main is linked.
function(desk_add_test name)
  cmake_parse_arguments(T "QT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;DESK_BUILD_DIR=${CMAKE_BINARY_DIR};DESK_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
