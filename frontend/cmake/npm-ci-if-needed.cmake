# Runs `npm ci` in the page's folder when node_modules is missing or older
# than package-lock.json; otherwise does nothing, so a rebuild of the page
# does not reinstall its tools.
# Usage: cmake -DNPM=<npm> -DPAGE_DIR=<frontend> -P npm-ci-if-needed.cmake

set(_installed_lock "${PAGE_DIR}/node_modules/.package-lock.json")
set(_lock "${PAGE_DIR}/package-lock.json")

if(EXISTS "${_installed_lock}" AND NOT "${_lock}" IS_NEWER_THAN "${_installed_lock}")
  return()
endif()

message(STATUS "npm ci in ${PAGE_DIR}")
execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
                WORKING_DIRECTORY "${PAGE_DIR}"
                RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "npm ci failed (${_result})")
endif()
