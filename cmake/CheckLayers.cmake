# Run as a test (cmake -DTOP=<source folder> -P CheckLayers.cmake): what the
# include folders cannot forbid. A library's detail/ headers are its own: no
# file outside platform/<lib>/ includes "<lib>/detail/...".
file(GLOB_RECURSE sources RELATIVE ${TOP}
  ${TOP}/platform/*.h ${TOP}/platform/*.cpp ${TOP}/services/*.h ${TOP}/clientpkg/*.h ${TOP}/clientpkg/*.cpp
  ${TOP}/appserver/*.h ${TOP}/appserver/*.cpp ${TOP}/Cli_zmt07720/*.h ${TOP}/Cli_zmt07720/*.cpp
  ${TOP}/Pkg_zmt07720/*.h ${TOP}/Pkg_zmt07720/*.cpp ${TOP}/host/*.h ${TOP}/host/*.cpp
  ${TOP}/testing/*.h ${TOP}/testing/*.cpp ${TOP}/fuzz/*.h ${TOP}/fuzz/*.cpp ${TOP}/bench/*.cpp)
set(faults "")
foreach(src IN LISTS sources)
  file(STRINGS ${TOP}/${src} includes REGEX "^#include \"[a-z]+/detail/")
  foreach(line IN LISTS includes)
    string(REGEX MATCH "\"([a-z]+)/detail/" _ "${line}")
    if(NOT src MATCHES "^platform/${CMAKE_MATCH_1}/")
      list(APPEND faults "${src}: ${line}")
    endif()
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "detail/ headers included from outside their library:\n  ${text}")
endif()
