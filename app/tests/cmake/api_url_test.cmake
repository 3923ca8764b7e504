# Which service addresses a build accepts: cmake -P app/tests/cmake/api_url_test.cmake
# An http address of a real host would send the sign-in token in the clear.
include("${CMAKE_CURRENT_LIST_DIR}/../../../cmake/VelmoraApiUrl.cmake")

set(accepted
  "https://api.velmora-ocr.com"
  "https://api.velmora-ocr.com:8443"
  "http://127.0.0.1:47811"
  "http://127.8.9.10"
  "http://localhost:8080"
  "http://[::1]:9000")
set(refused
  "http://api.velmora-ocr.com"
  "http://example.com:80"
  "http://127.0.0.1.example.com"
  "http://localhost.example.com:80"
  "http://127.0.0.1@example.com"
  "http://127.0.0.1:47811/"
  "https://api.velmora-ocr.com/"
  "https://api.velmora-ocr.com/v1"
  "https://user@api.velmora-ocr.com"
  "ftp://127.0.0.1"
  "api.velmora-ocr.com"
  "")

set(failures "")
foreach(url IN LISTS accepted)
  velmora_api_url_problem("${url}" problem)
  if(NOT problem STREQUAL "")
    string(APPEND failures "refused but should pass: '${url}' (${problem})\n")
  endif()
endforeach()
foreach(url IN LISTS refused)
  velmora_api_url_problem("${url}" problem)
  if(problem STREQUAL "")
    string(APPEND failures "accepted but should be refused: '${url}'\n")
  endif()
endforeach()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "service addresses: every case as expected")
