# cmake/embed-files.cmake refuses a page built to talk to the Auth Emulator
# (ui/vite.config.js marks it) unless the build is a demo build.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(WRITE ${WORK}/release/index.html "<!doctype html><head><title>Harrowmere</title></head>")
file(WRITE ${WORK}/emulator/index.html
     "<!doctype html><head><meta name=\"hm-auth-emulator\" content=\"127.0.0.1:9099\"></head>")

# page | demo build | expected status | expected output (regex)
set(cases
  "release|OFF|0|"
  "release|ON|0|"
  "emulator|ON|0|"
  "emulator|OFF|1|talks to the Auth Emulator: only a demo build")
set(failed 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" f "${c}")
  list(GET f 0 page)
  list(GET f 1 demo)
  list(GET f 2 status)
  list(GET f 3 expected)
  file(REMOVE ${WORK}/out.cpp)
  execute_process(COMMAND ${CMAKE_COMMAND} -DOUT=${WORK}/out.cpp -DPAGE=${WORK}/${page} -DDEMO_BUILD=${demo}
                          -P ${SOURCE}/cmake/embed-files.cmake
                  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
  string(REGEX REPLACE "[ \n]+" " " flat "${out}")
  set(embedded NO)
  if(EXISTS ${WORK}/out.cpp)
    set(embedded YES)
  endif()
  if(NOT rc EQUAL status OR (expected AND NOT flat MATCHES "${expected}") OR
     (status EQUAL 0 AND NOT embedded) OR (NOT status EQUAL 0 AND embedded))
    message(SEND_ERROR "${page} page, demo build ${demo}: status ${rc}, embedded ${embedded}:\n${out}")
    set(failed 1)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "page embedding: some cases failed")
endif()
message(STATUS "page embedding: every case as expected")
