# Installs the build into a fresh prefix and checks that exactly the library
# (its file, SONAME link and development link), the host interface's headers
# and onvifdev.pc arrive, with the SONAME and the version of the project.
# Then compiles and links hosts against the installed tree through
# pkg-config alone: a minimal one that serves one request here, and the
# example host, which the example host's tests run (EXAMPLE_HOST).
foreach(v BINARY PREFIX LIBDIR INCLUDEDIR CXX PKG_CONFIG READELF VERSION SOVERSION HOST_SOURCE EXAMPLE_SOURCE
          EXAMPLE_HOST)
    if(NOT DEFINED ${v})
        message(FATAL_ERROR "${v} not set")
    endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY} --prefix ${PREFIX}
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed:\n${out}")
endif()

file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
set(lib ${PREFIX}/${LIBDIR}/libonvifdev.so)
set(expected
    ${INCLUDEDIR}/onvifdev/device_record.h ${INCLUDEDIR}/onvifdev/dms.h
    ${INCLUDEDIR}/onvifdev/httpd_connection.h ${INCLUDEDIR}/onvifdev/onvif_server.h
    ${LIBDIR}/libonvifdev.so ${LIBDIR}/libonvifdev.so.${SOVERSION} ${LIBDIR}/libonvifdev.so.${VERSION}
    ${LIBDIR}/pkgconfig/onvifdev.pc)
list(SORT expected)
if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()

# the development link names the SONAME link, which names the file
foreach(pair "libonvifdev.so;libonvifdev.so.${SOVERSION}" "libonvifdev.so.${SOVERSION};libonvifdev.so.${VERSION}")
    list(GET pair 0 link)
    list(GET pair 1 target)
    set(target_read "")
    if(IS_SYMLINK ${PREFIX}/${LIBDIR}/${link})
        file(READ_SYMLINK ${PREFIX}/${LIBDIR}/${link} target_read)
    endif()
    if(NOT target_read STREQUAL target)
        message(FATAL_ERROR "${link} should be a link to ${target}, is '${target_read}'")
    endif()
endforeach()
execute_process(COMMAND ${READELF} -d ${lib}.${VERSION} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[libonvifdev\\.so\\.${SOVERSION}\\]")
    message(FATAL_ERROR "no SONAME libonvifdev.so.${SOVERSION} in ${lib}.${VERSION}:\n${dynamic}")
endif()

# the prefix installed to, not the one configured
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --modversion onvifdev
                OUTPUT_VARIABLE pc_version RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT pc_version STREQUAL VERSION)
    message(FATAL_ERROR "onvifdev.pc says version '${pc_version}', the project ${VERSION}")
endif()
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs onvifdev
                OUTPUT_VARIABLE flags ERROR_VARIABLE err RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT flags MATCHES "-I${PREFIX}/${INCLUDEDIR}" OR NOT flags MATCHES "-L${PREFIX}/${LIBDIR}")
    message(FATAL_ERROR "pkg-config --cflags --libs onvifdev gave '${flags}' ${err}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")

function(build_host source binary)
    execute_process(COMMAND ${CXX} -std=c++17 -Wall -Wextra -Werror -pthread ${source} ${flags} -o ${binary}
                    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "building ${source} against the installed tree failed:\n${out}")
    endif()
    # a host loads the library by its SONAME, so a compatible 1.x replaces it
    execute_process(COMMAND ${READELF} -d ${binary} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[libonvifdev\\.so\\.${SOVERSION}\\]")
        message(FATAL_ERROR "${binary} does not need libonvifdev.so.${SOVERSION}:\n${dynamic}")
    endif()
endfunction()

set(host ${PREFIX}/installed_host)
build_host(${HOST_SOURCE} ${host})
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${PREFIX}/${LIBDIR} ${host}
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the installed host did not serve its request:\n${out}")
endif()
message(STATUS "installed host: served")

build_host(${EXAMPLE_SOURCE} ${EXAMPLE_HOST})
message(STATUS "example host: built as ${EXAMPLE_HOST}")
