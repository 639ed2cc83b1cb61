# Runs the SOAP code generator over the ONVIF WSDL set at configure time, so
# that the split output files are known to the build. Regenerates only when
# an input changed (a stamp holds the hash of every input).

set(GEN_DIR ${CMAKE_BINARY_DIR}/generated)
set(GEN_INPUTS
    ${CMAKE_SOURCE_DIR}/gen/prepare_wsdl.py
    ${CMAKE_SOURCE_DIR}/gen/oasis_locations.py
    ${CMAKE_SOURCE_DIR}/gen/operations.txt
    ${CMAKE_SOURCE_DIR}/gen/typemap.dat
    ${CMAKE_SOURCE_DIR}/gen/import/wsa.h
    ${CMAKE_SOURCE_DIR}/gen/import/wsse.h
    ${CMAKE_SOURCE_DIR}/gen/placeholders.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${GEN_INPUTS})

if(NOT EXISTS ${ONVIF_WSDL_DIR}/onvif/ver10/device/wsdl/devicemgmt.wsdl
   OR NOT EXISTS ${ONVIF_WSDL_DIR}/oasis/b-2.xsd)
    message(FATAL_ERROR
        "The ONVIF WSDL set was not found in '${ONVIF_WSDL_DIR}'. It must hold onvif/ "
        "(the ONVIF .wsdl and .xsd files) and oasis/ (the OASIS and W3C schemas). "
        "Name another copy with -DONVIF_WSDL_DIR=/path/to/onvif-wsdl.")
endif()

# wsdl2h and soapcpp2 are found, and checked against the engine's release,
# in Engine.cmake.
find_package(Python3 COMPONENTS Interpreter REQUIRED)

set(GEN_HASH "${ONVIF_WSDL_DIR};${ENGINE_RELEASE}")
foreach(f ${GEN_INPUTS})
    file(SHA256 ${f} h)
    string(APPEND GEN_HASH ";${h}")
endforeach()
file(GLOB_RECURSE WSDL_FILES ${ONVIF_WSDL_DIR}/*.wsdl ${ONVIF_WSDL_DIR}/*.xsd)
foreach(f ${WSDL_FILES})
    file(SHA256 ${f} h)
    string(APPEND GEN_HASH ";${h}")
endforeach()
string(SHA256 GEN_HASH "${GEN_HASH}")

set(GEN_STAMP ${GEN_DIR}/stamp)
set(OLD_HASH "")
if(EXISTS ${GEN_STAMP})
    file(READ ${GEN_STAMP} OLD_HASH)
endif()

if(NOT OLD_HASH STREQUAL GEN_HASH)
    message(STATUS "Generating the SOAP layer in ${GEN_DIR}")
    file(REMOVE_RECURSE ${GEN_DIR})
    file(MAKE_DIRECTORY ${GEN_DIR}/wsdl ${GEN_DIR}/src)
    execute_process(
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/gen/prepare_wsdl.py
                ${ONVIF_WSDL_DIR} ${GEN_DIR}/wsdl ${CMAKE_SOURCE_DIR}/gen/operations.txt
        OUTPUT_VARIABLE WSDL_LIST RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "preparing the WSDL set failed")
    endif()
    string(REPLACE "\n" ";" WSDL_LIST "${WSDL_LIST}")
    list(FILTER WSDL_LIST EXCLUDE REGEX "^$")
    execute_process(
        COMMAND ${WSDL2H} -c -s -Nns -O4 -t ${CMAKE_SOURCE_DIR}/gen/typemap.dat
                -o ${GEN_DIR}/onvif.h ${WSDL_LIST}
        OUTPUT_FILE ${GEN_DIR}/wsdl2h.log ERROR_FILE ${GEN_DIR}/wsdl2h.log RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "wsdl2h failed, see ${GEN_DIR}/wsdl2h.log")
    endif()
    execute_process(
        COMMAND ${SOAPCPP2} -2 -S -L -x -w -f200 -d ${GEN_DIR}/src
                -I${CMAKE_SOURCE_DIR}/gen/import:/usr/share/gsoap/import ${GEN_DIR}/onvif.h
        OUTPUT_FILE ${GEN_DIR}/soapcpp2.log ERROR_FILE ${GEN_DIR}/soapcpp2.log RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "soapcpp2 failed, see ${GEN_DIR}/soapcpp2.log")
    endif()
    execute_process(
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/gen/placeholders.py
                ${GEN_DIR}/src/soapStub.h ${GEN_DIR}/src/placeholders.cpp RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "writing the operation placeholders failed")
    endif()
    # the namespace table is our own; the generated maps are never compiled
    file(GLOB NSMAPS ${GEN_DIR}/src/*.nsmap)
    file(REMOVE ${NSMAPS})
    file(WRITE ${GEN_STAMP} "${GEN_HASH}")
endif()

file(GLOB GENERATED_SOURCES ${GEN_DIR}/src/soapC*.c ${GEN_DIR}/src/soapServer.c)
set_source_files_properties(${GENERATED_SOURCES} PROPERTIES LANGUAGE CXX)
set(PLACEHOLDER_SOURCE ${GEN_DIR}/src/placeholders.cpp)
set_source_files_properties(${PLACEHOLDER_SOURCE} PROPERTIES COMPILE_OPTIONS -Wno-unused-parameter)
set_source_files_properties(${GEN_DIR}/src/soapServer.c PROPERTIES COMPILE_DEFINITIONS WITH_NOSERVEREQUEST)
