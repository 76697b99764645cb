# The launcher's built-in configuration, written into build-config.h.
#
# Values shared with the page (the content server) have one source: the page's
# configuration file ui/.env, which the page build (Vite) reads too. Keys
# without the VITE_ prefix are the back end's alone. HM_CONFIG_OVERLAY names
# a second file in the same form whose keys replace those of ui/.env; the page
# build takes the same file through scripts/build-ui.sh, so both halves of a
# build always agree. Nothing here is cached: editing a file reconfigures.
set(HM_VERSION "${PROJECT_VERSION}" CACHE STRING "Launcher version the updater compares against")
set(HM_IDENTIFIER "com.harrowmere.launcher" CACHE STRING "Application identifier")
set(HM_CONFIG_OVERLAY "" CACHE FILEPATH "Configuration file whose keys replace those of ui/.env (the demo's)")
option(HM_DEMO_BUILD "A demo build (Linux only): may trust the test certificate authority named by HM_DEMO_CA_FILE" OFF)

function(hm_read_config_file file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(STRINGS ${file} lines REGEX "^[A-Za-z_][A-Za-z0-9_]*=")
  foreach(line ${lines})
    string(FIND "${line}" "=" eq)
    string(SUBSTRING "${line}" 0 ${eq} key)
    math(EXPR from "${eq} + 1")
    string(SUBSTRING "${line}" ${from} -1 value)
    string(STRIP "${value}" value)
    set(HM_CFG_${key} "${value}" PARENT_SCOPE)
  endforeach()
endfunction()

hm_read_config_file(${PROJECT_SOURCE_DIR}/ui/.env)
if(HM_CONFIG_OVERLAY)
  if(NOT EXISTS ${HM_CONFIG_OVERLAY})
    message(FATAL_ERROR "HM_CONFIG_OVERLAY names a missing file: ${HM_CONFIG_OVERLAY}")
  endif()
  hm_read_config_file(${HM_CONFIG_OVERLAY})
endif()

string(REGEX REPLACE "/+$" "" HM_CONTENT_BASE_URL "${HM_CFG_VITE_CONTENT_BASE_URL}")
set(HM_UPDATER_ENDPOINT "${HM_CONTENT_BASE_URL}/downloads/launcher/updates/latest.json")
set(HM_UPDATER_PUBKEY "${HM_CFG_HM_UPDATER_PUBKEY}")
set(HM_GAME_PUBKEY "${HM_CFG_HM_GAME_PUBKEY}")
set(HM_INSTALL_MODE "${HM_CFG_HM_INSTALL_MODE}")
if(NOT HM_INSTALL_MODE)
  set(HM_INSTALL_MODE "passive")
endif()

# A demo build may carry the demo stack's certificate authority, embedded here;
# a build of any other kind never trusts more than the system does.
include(${CMAKE_CURRENT_LIST_DIR}/demo-trust.cmake)
hm_demo_trust("${HM_DEMO_BUILD}" "${WIN32}" "${HM_CFG_HM_DEMO_CA_FILE}" "${CMAKE_BUILD_TYPE}" HM_EXTRA_CA_PEM)
if(HM_CFG_HM_DEMO_CA_FILE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HM_CFG_HM_DEMO_CA_FILE})
endif()
message(STATUS "Launcher configuration: content ${HM_CONTENT_BASE_URL}, updater ${HM_UPDATER_ENDPOINT}")
if(HM_EXTRA_CA_PEM)
  message(STATUS "Demo build: also trusts the certificate authority of ${HM_CFG_HM_DEMO_CA_FILE}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/build-config.h.in ${CMAKE_BINARY_DIR}/generated/build-config.h @ONLY)
if(HM_UPDATER_PUBKEY STREQUAL "")
  message(WARNING "HM_UPDATER_PUBKEY is empty: this build can neither offer nor install launcher updates. "
                  "Set it to the Base64 of the minisign public key text for a release build.")
endif()
