# libsodium for the Windows build. Debian has no MinGW build of it, so its C
# files are compiled straight from Debian's source package, which
# scripts/fetch-libsodium-source.sh unpacks outside the repository. Only the
# portable reference code is built: signature checks need no speed.
set(HM_SODIUM_SOURCE_ROOT "/var/cache/harrowmere/libsodium" CACHE PATH
  "Folder holding Debian's unpacked libsodium source package")
file(GLOB HM_SODIUM_CANDIDATES LIST_DIRECTORIES true "${HM_SODIUM_SOURCE_ROOT}/libsodium-*")
set(HM_SODIUM_DIR "")
foreach(d ${HM_SODIUM_CANDIDATES})
  if(EXISTS "${d}/src/libsodium/include/sodium.h")
    set(HM_SODIUM_DIR "${d}")
  endif()
endforeach()
if(NOT HM_SODIUM_DIR)
  message(FATAL_ERROR "libsodium source not found under ${HM_SODIUM_SOURCE_ROOT}: "
    "run scripts/fetch-libsodium-source.sh (as root) first")
endif()

set(HM_SODIUM_SRC "${HM_SODIUM_DIR}/src/libsodium")
file(STRINGS "${HM_SODIUM_DIR}/configure.ac" HM_SODIUM_AC_INIT REGEX "^AC_INIT\\(")
string(REGEX MATCH "\\[([0-9.]+)\\]" _ "${HM_SODIUM_AC_INIT}")
set(VERSION "${CMAKE_MATCH_1}")
file(STRINGS "${HM_SODIUM_DIR}/configure.ac" _major REGEX "^SODIUM_LIBRARY_VERSION_MAJOR=")
file(STRINGS "${HM_SODIUM_DIR}/configure.ac" _minor REGEX "^SODIUM_LIBRARY_VERSION_MINOR=")
string(REGEX REPLACE ".*=" "" SODIUM_LIBRARY_VERSION_MAJOR "${_major}")
string(REGEX REPLACE ".*=" "" SODIUM_LIBRARY_VERSION_MINOR "${_minor}")
set(SODIUM_LIBRARY_MINIMAL_DEF "")
# The public headers are copied next to the generated version.h, which
# includes its neighbours by their bare names.
set(HM_SODIUM_INCLUDE "${CMAKE_BINARY_DIR}/sodium-include")
file(COPY "${HM_SODIUM_SRC}/include/" DESTINATION "${HM_SODIUM_INCLUDE}" PATTERN "*.in" EXCLUDE)
configure_file("${HM_SODIUM_SRC}/include/sodium/version.h.in" "${HM_SODIUM_INCLUDE}/sodium/version.h" @ONLY)

file(GLOB_RECURSE HM_SODIUM_SOURCES "${HM_SODIUM_SRC}/*.c")
add_library(sodium STATIC ${HM_SODIUM_SOURCES})
target_include_directories(sodium PRIVATE "${HM_SODIUM_INCLUDE}/sodium")
target_include_directories(sodium SYSTEM PUBLIC "${HM_SODIUM_INCLUDE}")
target_compile_definitions(sodium
  PUBLIC SODIUM_STATIC
  PRIVATE CONFIGURED=1 NATIVE_LITTLE_ENDIAN=1 HAVE_TI_MODE=1 _WIN32_WINNT=0x0601)
# Third-party code: its warnings are not ours to fix.
target_compile_options(sodium PRIVATE -w -O2)
set_target_properties(sodium PROPERTIES C_STANDARD 99 C_EXTENSIONS ON)
target_link_libraries(sodium PUBLIC advapi32)
target_link_libraries(hm_updater PUBLIC sodium)
