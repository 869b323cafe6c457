# What the include folders cannot forbid: which layer's headers a file may
# include. Run when the tree is configured (the top CMakeLists includes it
# with TOP set) and as the test "layers" (cmake -DTOP=<source folder> -P
# CheckLayers.cmake), so that an edit between two configures is caught too.
#
# The layers, lowest first; a file includes its own layer's headers and
# those of the layers below it:
#   rtl < data < net, forms (side by side: neither includes the other)
#   < services < clientpkg < Cli_zmt07720 < Pkg_zmt07720 < host
# services (the contracts) may use rtl and data: the answer it describes is
# a data packet (services/credit_packet.h), but it stays clear of net and
# forms, so that the server can include it. The server (appserver) stands on
# rtl, data, net and services only, and neither it nor the layers it stands
# on include Qt.
#
# A library's detail/ headers are its own: no file outside platform/<lib>/
# includes "<lib>/detail/...".
#
# Tests (*_test.cpp, testdata/ and testmodules/ folders), testing/, fuzz/ and
# bench/ sit on top and may include any layer; no other file includes them.
# The Qt rule holds for the server's tests as well.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

function(desk_check_layers top)
  set(desk_layer_may_rtl rtl)
  set(desk_layer_may_data rtl data)
  set(desk_layer_may_net rtl data net)
  set(desk_layer_may_forms rtl data forms)
  set(desk_layer_may_services rtl data services)
  set(desk_layer_may_clientpkg rtl data net forms services clientpkg)
  set(desk_layer_may_Cli_zmt07720 ${desk_layer_may_clientpkg} Cli_zmt07720)
  set(desk_layer_may_Pkg_zmt07720 ${desk_layer_may_Cli_zmt07720} Pkg_zmt07720)
  set(desk_layer_may_host ${desk_layer_may_Pkg_zmt07720} host)
  set(desk_layer_may_appserver rtl data net services appserver)
  set(desk_layers_without_qt rtl data net services appserver)

  file(GLOB_RECURSE desk_layer_sources RELATIVE ${top}
    ${top}/platform/*.h ${top}/platform/*.cpp ${top}/platform/*.inc ${top}/services/*.h ${top}/services/*.cpp
    ${top}/clientpkg/*.h ${top}/clientpkg/*.cpp ${top}/appserver/*.h ${top}/appserver/*.cpp
    ${top}/Cli_zmt07720/*.h ${top}/Cli_zmt07720/*.cpp ${top}/Pkg_zmt07720/*.h ${top}/Pkg_zmt07720/*.cpp
    ${top}/host/*.h ${top}/host/*.cpp ${top}/testing/*.h ${top}/testing/*.cpp ${top}/fuzz/*.h ${top}/fuzz/*.cpp
    ${top}/bench/*.h ${top}/bench/*.cpp)
  set(desk_layer_faults "")
  foreach(src IN LISTS desk_layer_sources)
    # The file's layer: platform/<lib>/... is <lib>, else its top folder.
    if(src MATCHES "^platform/([^/]+)/")
      set(layer ${CMAKE_MATCH_1})
    else()
      string(REGEX MATCH "^[^/]+" layer "${src}")
    endif()
    set(on_top FALSE)
    if(src MATCHES "_test\\.cpp$|/testdata/|/testmodules/" OR layer MATCHES "^(testing|fuzz|bench)$")
      set(on_top TRUE)
    endif()
    file(STRINGS ${top}/${src} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
      if(line MATCHES "<(Q[A-Za-z]*)[/>]")
        if(layer IN_LIST desk_layers_without_qt)
          list(APPEND desk_layer_faults "${src} includes <${CMAKE_MATCH_1}>: ${layer} never uses Qt")
        endif()
        continue()
      endif()
      if(NOT line MATCHES "\"(([A-Za-z0-9_]+)/[^\"]*)\"")
        continue()
      endif()
      set(header ${CMAKE_MATCH_1})
      set(dep ${CMAKE_MATCH_2})
      if(header MATCHES "^([a-z]+)/detail/")
        if(NOT src MATCHES "^platform/${CMAKE_MATCH_1}/")
          list(APPEND desk_layer_faults "${src} includes \"${header}\": a detail/ header of another library")
        endif()
      endif()
      if(on_top OR NOT DEFINED desk_layer_may_${dep})
        if(NOT on_top AND dep MATCHES "^(testing|fuzz|bench)$")
          list(APPEND desk_layer_faults "${src} includes \"${header}\": only tests, fuzzers and benchmarks use ${dep}/")
        endif()
        continue()
      endif()
      if(NOT DEFINED desk_layer_may_${layer})
        continue()
      endif()
      if(NOT dep IN_LIST desk_layer_may_${layer})
        list(JOIN desk_layer_may_${layer} ", " may)
        list(APPEND desk_layer_faults "${src} includes \"${header}\": ${layer} may include only ${may}")
      endif()
    endforeach()
  endforeach()
  if(desk_layer_faults)
    list(JOIN desk_layer_faults "\n  " text)
    message(FATAL_ERROR "includes across the layers (cmake/CheckLayers.cmake):\n  ${text}")
  endif()
endfunction()

desk_check_layers("${TOP}")
