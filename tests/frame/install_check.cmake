# Installs the build into a fresh prefix, checks that exactly the library,
# the host interface's headers and onvifdev.pc arrive, then compiles and
# links a host against the installed tree through pkg-config alone and lets
# it serve one request.
foreach(v BINARY PREFIX LIBDIR INCLUDEDIR CXX PKG_CONFIG HOST_SOURCE)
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
set(expected
    ${INCLUDEDIR}/onvifdev/device_record.h ${INCLUDEDIR}/onvifdev/dms.h
    ${INCLUDEDIR}/onvifdev/httpd_connection.h ${INCLUDEDIR}/onvifdev/onvif_server.h
    ${LIBDIR}/libonvifdev.so ${LIBDIR}/pkgconfig/onvifdev.pc)
list(SORT expected)
if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()

# the prefix installed to, not the one configured
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs onvifdev
                OUTPUT_VARIABLE flags ERROR_VARIABLE err RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT flags MATCHES "-I${PREFIX}/${INCLUDEDIR}" OR NOT flags MATCHES "-L${PREFIX}/${LIBDIR}")
    message(FATAL_ERROR "pkg-config --cflags --libs onvifdev gave '${flags}' ${err}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
set(host ${PREFIX}/installed_host)
execute_process(COMMAND ${CXX} -std=c++17 -Wall -Wextra -Werror ${HOST_SOURCE} ${flags} -o ${host}
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building a host against the installed tree failed:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${PREFIX}/${LIBDIR} ${host}
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the installed host did not serve its request:\n${out}")
endif()
message(STATUS "installed host: served")
