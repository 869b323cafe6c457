# desk_add_test(NAME SOURCES a_test.cpp ... LIBS lib ... [QT])
# Builds one GoogleTest binary with the shared test support (testing/) and
# registers its tests with CTest. QT: the main that builds a QApplication
# (testing/qt_test_main.cpp); otherwise gtest_main.
function(desk_add_test name)
  cmake_parse_arguments(T "QT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  foreach(src IN LISTS T_SOURCES)
    if(src MATCHES "_test\\.cpp$")
      get_filename_component(abs ${src} ABSOLUTE)
      set_property(GLOBAL APPEND PROPERTY DESK_TEST_SOURCES ${abs})
    endif()
  endforeach()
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

# desk_check_test_sources(FOLDER ...)
# Test sources are listed by hand: a listed file that is missing fails the
# configure, and so does a *_test.cpp in one of the folders that no
# desk_add_test lists (a test that would never run).
function(desk_check_test_sources)
  get_property(listed GLOBAL PROPERTY DESK_TEST_SOURCES)
  foreach(dir IN LISTS ARGN)
    file(GLOB found ${CMAKE_SOURCE_DIR}/${dir}/*_test.cpp)
    foreach(f IN LISTS found)
      if(NOT f IN_LIST listed)
        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
        message(FATAL_ERROR "${rel} is in no test program: list it in its folder's desk_add_test")
      endif()
    endforeach()
  endforeach()
endfunction()
