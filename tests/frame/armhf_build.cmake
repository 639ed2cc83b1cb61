# Cross-builds the shipped library for armhf in BINARY with the engine's
# source tree already fetched (ENGINE_SOURCE), then checks that it is a
# 32-bit ARM object that needs no gSOAP library.
foreach(v SOURCE BINARY ENGINE_SOURCE WSDL_DIR READELF)
    if(NOT DEFINED ${v})
        message(FATAL_ERROR "${v} not set")
    endif()
endforeach()
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY}
            -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/arm-linux-gnueabihf.cmake
            -DCMAKE_BUILD_TYPE=Release -DONVIF_BUILD_TESTS=OFF
            -DGSOAP_SOURCE_DIR=${ENGINE_SOURCE} -DONVIF_WSDL_DIR=${WSDL_DIR}
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the armhf build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target onvifdev -j 4 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the armhf library failed")
endif()
set(lib ${BINARY}/libonvifdev.so)
# e_machine, bytes 18 and 19 of the ELF header: 0x28 is ARM
file(READ ${lib} machine OFFSET 18 LIMIT 2 HEX)
if(NOT machine STREQUAL "2800")
    message(FATAL_ERROR "${lib} is not an ARM object (e_machine ${machine})")
endif()
execute_process(COMMAND ${READELF} -d ${lib} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR dynamic MATCHES "gsoap")
    message(FATAL_ERROR "${lib} needs a gSOAP library:\n${dynamic}")
endif()
message(STATUS "armhf library: ${lib}")
