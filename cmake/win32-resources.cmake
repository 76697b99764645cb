# hm_windows_resources(<target> MANIFEST <file> [DESCRIPTION <text>] [VERSION <x.y.z>]):
# links the application icon group, the version resource (the launcher's
# version unless VERSION names another) and the given manifest into a Windows
# executable. windres runs as a custom command, so no RC language needs
# enabling.
set(HM_RC_PRODUCT "Harrowmere")
set(HM_RC_COMPANY "harrowmere")
set(HM_RC_ICON "${PROJECT_SOURCE_DIR}/icons/icon.ico")

function(hm_windows_resources target)
  cmake_parse_arguments(ARG "" "MANIFEST;DESCRIPTION;VERSION" "" ${ARGN})
  set(version "${HM_VERSION}")
  if(ARG_VERSION)
    set(version "${ARG_VERSION}")
  endif()
  # The version resource always has four parts: 0.1.3 becomes 0.1.3.0.
  string(REPLACE "." ";" parts "${version}")
  list(LENGTH parts count)
  while(count LESS 4)
    list(APPEND parts 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(JOIN parts "." HM_RC_VERSION)
  list(JOIN parts "," HM_RC_VERSION_COMMAS)
  set(HM_RC_MANIFEST "${ARG_MANIFEST}")
  set(HM_RC_DESCRIPTION "${HM_RC_PRODUCT}")
  if(ARG_DESCRIPTION)
    set(HM_RC_DESCRIPTION "${ARG_DESCRIPTION}")
  endif()
  get_target_property(HM_RC_NAME ${target} OUTPUT_NAME)
  if(NOT HM_RC_NAME)
    set(HM_RC_NAME ${target})
  endif()
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}-resources.rc")
  set(obj "${CMAKE_CURRENT_BINARY_DIR}/${target}-resources.o")
  configure_file("${PROJECT_SOURCE_DIR}/src/win32-resources/resources.rc.in" "${rc}" @ONLY)
  add_custom_command(OUTPUT "${obj}"
    COMMAND ${CMAKE_RC_COMPILER} --input-format=rc --output-format=coff -i "${rc}" -o "${obj}"
    DEPENDS "${rc}" "${ARG_MANIFEST}" "${HM_RC_ICON}"
    COMMENT "Windows resources for ${target}")
  target_sources(${target} PRIVATE "${obj}")
endfunction()
