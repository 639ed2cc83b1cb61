# Configuring against an engine source of another release than the code
# generator must fail, and say why. The source tree here is the real one
# with only its release number changed.
foreach(v SOURCE BINARY ENGINE_SOURCE WSDL_DIR)
    if(NOT DEFINED ${v})
        message(FATAL_ERROR "${v} not set")
    endif()
endforeach()
set(fake ${BINARY}/gsoap-other-release)
file(REMOVE_RECURSE ${BINARY})
file(MAKE_DIRECTORY ${fake}/gsoap)
file(READ ${ENGINE_SOURCE}/gsoap/stdsoap2.h header)
string(REGEX REPLACE "#define GSOAP_VERSION [0-9]+" "#define GSOAP_VERSION 299999" header "${header}")
file(WRITE ${fake}/gsoap/stdsoap2.h "${header}")
file(WRITE ${fake}/gsoap/stdsoap2.cpp "")
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY}/build -DONVIF_BUILD_TESTS=OFF
            -DGSOAP_SOURCE_DIR=${fake} -DONVIF_WSDL_DIR=${WSDL_DIR}
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(rc EQUAL 0)
    message(FATAL_ERROR "configuring against gSOAP 2.99.999 succeeded:\n${out}")
endif()
string(REGEX REPLACE "[ \n]+" " " flat "${out}")
if(NOT flat MATCHES "is gSOAP [0-9.]+, but the engine's source in .* is 2\\.99\\.999")
    message(FATAL_ERROR "configuring failed without naming the two releases:\n${out}")
endif()
message(STATUS "refused as expected")
