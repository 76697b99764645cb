# What the loader maps before the window's first line runs is paid at every
# start. The HTTP library (and the TLS, LDAP and SSH libraries it brings) is
# loaded by the HTTP client when it is first needed, never at start.
#   cmake -DEXE=... -P load-time-libraries.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ldd ${EXE} OUTPUT_VARIABLE listed RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ldd cannot list the libraries of ${EXE}")
endif()
if(NOT listed MATCHES "libwebkit2gtk")
  message(FATAL_ERROR "the window's web view is not among its libraries: ${listed}")
endif()
string(REGEX MATCHALL "libcurl[^ \t\n]*" http "${listed}")
if(http)
  list(REMOVE_DUPLICATES http)
  message(FATAL_ERROR "loaded before the first line: ${http}")
endif()
message(STATUS "no HTTP library among those loaded at start")
