# cmake/demo-trust.cmake against certificate authorities made by openssl: only
# a Linux demo build (not Release) may trust one, and only one limited by name
# constraints to 127.0.0.1 and localhost; its certificate is embedded.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# The constraints go through a configuration file: they hold semicolons,
# which a CMake argument list would split.
function(make_ca name constraints)
  set(cnf "[req]\ndistinguished_name = dn\n[dn]\n[ca]\nbasicConstraints = critical,CA:TRUE\n")
  if(constraints)
    string(APPEND cnf "nameConstraints = ${constraints}\n")
  endif()
  file(WRITE ${WORK}/${name}.cnf "${cnf}")
  execute_process(COMMAND openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2
                          -subj /CN=${name} -config ${WORK}/${name}.cnf -extensions ca
                          -keyout ${WORK}/${name}.key -out ${WORK}/${name}.pem
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl could not make ${name}")
  endif()
endfunction()
set(loopback "critical,permitted;IP:127.0.0.1/255.255.255.255,permitted;DNS:localhost")
make_ca(constrained "${loopback}")
make_ca(unconstrained "")
make_ca(ip-only "critical,permitted;IP:127.0.0.1/255.255.255.255")
make_ca(not-critical "permitted;IP:127.0.0.1/255.255.255.255,permitted;DNS:localhost")
file(READ ${WORK}/constrained.pem one)
file(READ ${WORK}/unconstrained.pem other)
file(WRITE ${WORK}/two.pem "${one}${other}")

# name | demo build | windows | CA file | build type | expected output (regex)
set(cases
  "windows demo|ON|ON||RelWithDebInfo|A Windows build is never a demo build"
  "windows demo with CA|ON|ON|constrained|RelWithDebInfo|A Windows build is never a demo build"
  "constrained|ON|OFF|constrained|RelWithDebInfo|demo trust: [1-9][0-9]+ characters of certificate embedded"
  "no CA|ON|OFF||RelWithDebInfo|demo trust: 0 characters"
  "unconstrained|ON|OFF|unconstrained|RelWithDebInfo|must be limited to 127.0.0.1 and localhost"
  "IP only|ON|OFF|ip-only|RelWithDebInfo|must be limited to 127.0.0.1 and localhost"
  "not critical|ON|OFF|not-critical|RelWithDebInfo|must be limited to 127.0.0.1 and localhost"
  "two certificates|ON|OFF|two|RelWithDebInfo|must hold exactly one certificate"
  "not a demo build|OFF|OFF|constrained|RelWithDebInfo|HM_DEMO_CA_FILE is set, but this is not a demo build"
  "release|ON|OFF|constrained|Release|A Release build never trusts a test certificate authority")
set(failed 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" f "${c}")
  list(GET f 0 name)
  list(GET f 1 demo)
  list(GET f 2 windows)
  list(GET f 3 ca)
  list(GET f 4 type)
  list(GET f 5 expected)
  set(ca_file "")
  if(ca)
    set(ca_file ${WORK}/${ca}.pem)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DDEMO_BUILD=${demo} -DWINDOWS=${windows} -DCA_FILE=${ca_file}
                          -DBUILD_TYPE=${type} -P ${SOURCE}/cmake/demo-trust.cmake
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  if(NOT flat MATCHES "${expected}")
    message(SEND_ERROR "${name}: expected \"${expected}\", got (status ${rc}):\n${out}")
    set(failed 1)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "demo trust: some cases failed")
endif()
message(STATUS "demo trust: every case as expected")
