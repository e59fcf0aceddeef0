# Builds the page into dist/: `npm ci` first when node_modules is missing or
# older than package-lock.json, then `npm run build`.
# Usage: cmake -DNPM=<npm> -DPAGE_DIR=<frontend> -P build-page.cmake
#
# node_modules and dist/ live in the source tree, which every build directory
# shares; the lock keeps two builds from reinstalling or rewriting them at
# the same time.

file(LOCK "${PAGE_DIR}/.build.lock" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE _lock_result)
if(NOT _lock_result STREQUAL "0")
  message(FATAL_ERROR "cannot lock ${PAGE_DIR}/.build.lock: ${_lock_result}")
endif()

function(run_npm)
  execute_process(COMMAND "${NPM}" ${ARGV} WORKING_DIRECTORY "${PAGE_DIR}" RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "npm ${ARGV} failed (${_result})")
  endif()
endfunction()

set(_installed_lock "${PAGE_DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${_installed_lock}" OR "${PAGE_DIR}/package-lock.json" IS_NEWER_THAN "${_installed_lock}")
  message(STATUS "npm ci in ${PAGE_DIR}")
  run_npm(ci --no-audit --no-fund)
endif()

run_npm(run build)
