# Installs the client script's npm packages into DEST (a folder of the build)
# with `npm ci` from the committed lockfile: only when node_modules is missing
# or the lockfile has changed since the last install.
#   cmake -DSOURCE=tests/clients -DDEST=build/clients -DNPM=npm -P npm_ci.cmake
foreach(v SOURCE DEST NPM)
    if(NOT DEFINED ${v})
        message(FATAL_ERROR "npm_ci.cmake needs -D${v}=...")
    endif()
endforeach()

set(lock ${SOURCE}/package-lock.json)
set(stamp ${DEST}/node_modules/.installed-from)
file(SHA256 ${lock} want)
if(EXISTS ${stamp})
    file(READ ${stamp} have)
    if(have STREQUAL want AND EXISTS ${DEST}/node_modules/onvif/package.json)
        message(STATUS "npm packages up to date in ${DEST}")
        return()
    endif()
endif()

file(MAKE_DIRECTORY ${DEST})
file(COPY ${SOURCE}/package.json ${lock} DESTINATION ${DEST})
execute_process(COMMAND ${NPM} ci --no-audit --no-fund
                WORKING_DIRECTORY ${DEST} RESULT_VARIABLE rc TIMEOUT 240)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${DEST} (${rc})")
endif()
file(WRITE ${stamp} ${want})
