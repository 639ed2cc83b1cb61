# Cross-builds the shipped library for armhf in BINARY with the engine's
# source tree already fetched (ENGINE_SOURCE), then checks that it is a
# 32-bit ARM object with its SONAME that needs no gSOAP library, and that the
# example host cross-builds against it as installed, through pkg-config.
foreach(v SOURCE BINARY ENGINE_SOURCE WSDL_DIR READELF CXX PKG_CONFIG SOVERSION)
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
if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[libonvifdev\\.so\\.${SOVERSION}\\]")
    message(FATAL_ERROR "no SONAME libonvifdev.so.${SOVERSION} in ${lib}:\n${dynamic}")
endif()
message(STATUS "armhf library: ${lib}")

set(prefix ${BINARY}/install)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY} --prefix ${prefix} OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "installing the armhf build failed")
endif()
# lib/ or a multiarch folder below it, as GNUInstallDirs chose
file(GLOB pc_files ${prefix}/*/pkgconfig/onvifdev.pc ${prefix}/*/*/pkgconfig/onvifdev.pc)
if(NOT pc_files)
    message(FATAL_ERROR "no onvifdev.pc under ${prefix}")
endif()
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs onvifdev
                OUTPUT_VARIABLE flags RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config found no onvifdev in ${pc_dir}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND ${CXX} -std=c++17 -Wall -Wextra -Werror -pthread ${SOURCE}/examples/host.cpp ${flags}
                        -o ${BINARY}/example-host
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cross-building the example host against the armhf install failed:\n${out}")
endif()
message(STATUS "armhf example host: ${BINARY}/example-host")
