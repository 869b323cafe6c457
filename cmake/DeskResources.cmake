# desk_add_resources(TARGET LANGUAGE FILE)
# Installs a resource file in LANGUAGE (e.g. pt_BR) beside the file TARGET
# builds, as the resources look for it: libNAME.LANGUAGE.res beside a shared
# library, NAME.LANGUAGE.res beside a program or module. The copy is made
# anew whenever FILE changes, and TARGET depends on it.
function(desk_add_resources target language file)
  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(type STREQUAL "SHARED_LIBRARY")
    set(out ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/lib${name}.${language}.res)
  elseif(type STREQUAL "MODULE_LIBRARY")
    get_target_property(dir ${target} LIBRARY_OUTPUT_DIRECTORY)
    set(out ${dir}/${name}.${language}.res)
  elseif(type STREQUAL "EXECUTABLE")
    set(out ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}.${language}.res)
  else()
    message(FATAL_ERROR "desk_add_resources: ${target} is a ${type}; resources go beside a library or program")
  endif()
  get_filename_component(src ${file} ABSOLUTE)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy ${src} ${out}
    DEPENDS ${src}
    COMMENT "Resources of ${target} (${language})")
  add_custom_target(${target}_res_${language} DEPENDS ${out})
  add_dependencies(${target} ${target}_res_${language})
endfunction()
