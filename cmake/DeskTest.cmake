# desk_add_test(NAME SOURCES a_test.cpp ... LIBS lib ... [QT])
# Builds one GoogleTest binary with the shared test support (testing/) and
# registers its tests with CTest. QT: the main that builds a QApplication
# (testing/qt_test_main.cpp); otherwise gtest_main.
function(desk_add_test name)
  cmake_parse_arguments(T "QT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${name} PRIVATE ${T_LIBS} desk_qt_test_main desk_testing GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} desk_testing GTest::gtest_main GTest::gmock)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60)
  # The discovered tests' environment, set after discovery: a list given to
  # gtest_discover_tests' PROPERTIES keeps only its first variable. Tests read
  # English unless they choose a language; the regional settings are their own.
  set(env "QT_QPA_PLATFORM=offscreen;DESK_BUILD_DIR=${CMAKE_BINARY_DIR};DESK_SOURCE_DIR=${CMAKE_SOURCE_DIR};LC_ALL=;LC_MESSAGES=C")
  set(env_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_env.cmake)
  file(WRITE ${env_file} "foreach(t IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES ENVIRONMENT \"${env}\")\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
endfunction()
