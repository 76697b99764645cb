# The launcher's built-in configuration: one place, written into build-config.h.
set(HM_VERSION "${PROJECT_VERSION}" CACHE STRING "Launcher version the updater compares against")
set(HM_IDENTIFIER "com.harrowmere.launcher" CACHE STRING "Application identifier")
set(HM_CONTENT_BASE_URL "https://cdn.harrowmere.example" CACHE STRING "Content server base URL (https, no trailing slash)")
set(HM_UPDATER_ENDPOINT "${HM_CONTENT_BASE_URL}/downloads/launcher/updates/latest.json" CACHE STRING "Updater endpoint")
set(HM_UPDATER_PUBKEY "" CACHE STRING "Base64 of the minisign public key text that update signatures must match")
set(HM_INSTALL_MODE "passive" CACHE STRING "Windows installer mode: passive, quiet or basicUi")
configure_file(${CMAKE_CURRENT_LIST_DIR}/build-config.h.in ${CMAKE_BINARY_DIR}/generated/build-config.h @ONLY)
if(HM_UPDATER_PUBKEY STREQUAL "")
  message(WARNING "HM_UPDATER_PUBKEY is empty: this build can neither offer nor install launcher updates. "
                  "Set it to the Base64 of the minisign public key text for a release build.")
endif()
