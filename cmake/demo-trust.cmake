# The demo's trust stays in the demo. A demo build (never for Windows, never
# Release) may trust the demo stack's certificate authority; its certificate
# is embedded at build time, so nothing is read from a path at run time (under
# MinGW a Linux path would become a drive path any user could create). The
# authority must be limited by name constraints to 127.0.0.1 and localhost,
# so that even a leaked demo key vouches for no other server.
#
# Included by launcher-config.cmake; also runs alone for its tests:
#   cmake -DDEMO_BUILD=ON -DWINDOWS=OFF -DCA_FILE=ca.pem [-DBUILD_TYPE=...] -P demo-trust.cmake

# Sets `out_var` to the certificate's PEM text with its line breaks written
# as \n (for a C string), or to "" when no authority is configured.
function(hm_demo_trust demo_build windows ca_file build_type out_var)
  if(demo_build AND windows)
    message(FATAL_ERROR "A Windows build is never a demo build: HM_DEMO_BUILD is for the Linux demo stack only")
  endif()
  set(${out_var} "" PARENT_SCOPE)
  if(NOT ca_file)
    return()
  endif()
  if(NOT demo_build)
    message(FATAL_ERROR "HM_DEMO_CA_FILE is set, but this is not a demo build (-DHM_DEMO_BUILD=ON)")
  endif()
  if(build_type MATCHES "^(Release|MinSizeRel)$")
    message(FATAL_ERROR "A ${build_type} build never trusts a test certificate authority")
  endif()
  if(NOT EXISTS "${ca_file}")
    message(FATAL_ERROR "HM_DEMO_CA_FILE names a missing file: ${ca_file}")
  endif()
  file(READ "${ca_file}" text)
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[A-Za-z0-9+/=\r\n]+-----END CERTIFICATE-----" certs "${text}")
  list(LENGTH certs count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "HM_DEMO_CA_FILE must hold exactly one certificate, the demo authority's: ${ca_file}")
  endif()
  find_program(HM_OPENSSL openssl REQUIRED)
  execute_process(COMMAND ${HM_OPENSSL} x509 -noout -ext nameConstraints -in "${ca_file}"
                  OUTPUT_VARIABLE constraints RESULT_VARIABLE rc ERROR_QUIET)
  string(REGEX REPLACE "[ \t\r\n]+" " " constraints "${constraints}")
  string(STRIP "${constraints}" constraints)
  set(wanted "X509v3 Name Constraints: critical Permitted: IP:127.0.0.1/255.255.255.255 DNS:localhost")
  if(NOT rc EQUAL 0 OR NOT constraints STREQUAL wanted)
    message(FATAL_ERROR "The demo certificate authority must be limited to 127.0.0.1 and localhost by "
                        "critical name constraints (permitted;IP:127.0.0.1/255.255.255.255, "
                        "permitted;DNS:localhost): ${ca_file}")
  endif()
  string(REGEX REPLACE "\r?\n" "\\\\n" pem "${certs}")
  set(${out_var} "${pem}\\n" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  hm_demo_trust("${DEMO_BUILD}" "${WINDOWS}" "${CA_FILE}" "${BUILD_TYPE}" pem)
  string(LENGTH "${pem}" n)
  message(STATUS "demo trust: ${n} characters of certificate embedded")
endif()
