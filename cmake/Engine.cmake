# The SOAP engine, compiled into the library from Debian's source package of
# the installed gsoap release, with the settings below. The source is fetched
# once per build folder at configure time with `apt-get source` (the install
# step enables the Debian source entries); GSOAP_SOURCE_DIR names a tree
# already unpacked instead, which is how a second build (a cross build, say)
# reuses it without the network. The code generator must be the same release.

set(GSOAP_SOURCE_DIR "" CACHE PATH
    "An unpacked gsoap source tree (holding gsoap/stdsoap2.cpp); empty: fetch it with apt-get source")

# Every file that includes stdsoap2.h sees these, through onvif_flags: the
# context's layout depends on them, and the entries refuse to run when the
# engine's view of it differs from the library's (engine/engine_view.h).
set(ENGINE_SETTINGS
    SOAP_BUFLEN=16384     # I/O buffer
    SOAP_TMPLEN=10024     # message buffer: request and status lines up to this length
    SOAP_HDRLEN=8192      # HTTP header lines
    SOAP_PTRHASH=32       # with WITH_NOIDREF the pointer table is unused
    SOAP_IDHASH=19        # and the id table holds only the input's id/href pairs
    WITH_NOIDREF)         # no TLS, no compression, no IPv6, no DOM: none of WITH_OPENSSL,
                          # WITH_GNUTLS, WITH_ZLIB, WITH_GZIP, WITH_IPV6, WITH_DOM

function(gsoap_release_of_tool tool out)
    execute_process(COMMAND ${tool} -V OUTPUT_VARIABLE text ERROR_VARIABLE text RESULT_VARIABLE rc)
    string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" release "${text}")
    if(NOT release)
        message(FATAL_ERROR "'${tool} -V' printed no gSOAP release")
    endif()
    set(${out} ${release} PARENT_SCOPE)
endfunction()

if(GSOAP_SOURCE_DIR)
    get_filename_component(ENGINE_SOURCE_DIR "${GSOAP_SOURCE_DIR}" ABSOLUTE)
else()
    find_program(DPKG_QUERY dpkg-query)
    find_program(APT_GET apt-get)
    if(NOT DPKG_QUERY OR NOT APT_GET)
        message(FATAL_ERROR "The engine's source comes from Debian's gsoap source package: "
                "apt-get and dpkg-query are needed, or name an unpacked tree with -DGSOAP_SOURCE_DIR=...")
    endif()
    execute_process(COMMAND ${DPKG_QUERY} -W -f=\${Version} gsoap
                    OUTPUT_VARIABLE GSOAP_DEB_VERSION RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0 OR NOT GSOAP_DEB_VERSION)
        message(FATAL_ERROR "The Debian package gsoap is not installed (run `make deps` as root).")
    endif()
    set(fetch_dir ${CMAKE_BINARY_DIR}/gsoap-source/${GSOAP_DEB_VERSION})
    # the upstream release without the epoch and the Debian revision
    string(REGEX REPLACE "^[0-9]+:" "" upstream "${GSOAP_DEB_VERSION}")
    string(REGEX REPLACE "-[^-]*$" "" upstream "${upstream}")
    set(ENGINE_SOURCE_DIR ${fetch_dir}/gsoap-${upstream})
    if(NOT EXISTS ${fetch_dir}/complete)
        message(STATUS "Fetching the engine's source: apt-get source gsoap=${GSOAP_DEB_VERSION}")
        file(REMOVE_RECURSE ${fetch_dir})
        file(MAKE_DIRECTORY ${fetch_dir})
        execute_process(COMMAND ${APT_GET} source -qq --only-source gsoap=${GSOAP_DEB_VERSION}
                        WORKING_DIRECTORY ${fetch_dir}
                        OUTPUT_FILE ${fetch_dir}/apt-get.log ERROR_FILE ${fetch_dir}/apt-get.log
                        RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0 OR NOT EXISTS ${ENGINE_SOURCE_DIR}/gsoap/stdsoap2.cpp)
            file(READ ${fetch_dir}/apt-get.log log)
            message(FATAL_ERROR "apt-get source gsoap=${GSOAP_DEB_VERSION} failed:\n${log}\n"
                    "The machine needs Debian source entries (deb-src) for its mirror: `make deps` as "
                    "root adds them. Or name an unpacked tree with -DGSOAP_SOURCE_DIR=...")
        endif()
        file(TOUCH ${fetch_dir}/complete)
    endif()
endif()

if(NOT EXISTS ${ENGINE_SOURCE_DIR}/gsoap/stdsoap2.cpp OR NOT EXISTS ${ENGINE_SOURCE_DIR}/gsoap/stdsoap2.h)
    message(FATAL_ERROR "No gsoap/stdsoap2.cpp and gsoap/stdsoap2.h in '${ENGINE_SOURCE_DIR}'")
endif()
set(ENGINE_INCLUDE_DIR ${ENGINE_SOURCE_DIR}/gsoap)

# GSOAP_VERSION 208124 is release 2.8.124
file(STRINGS ${ENGINE_INCLUDE_DIR}/stdsoap2.h version_line REGEX "^#define GSOAP_VERSION [0-9]+")
string(REGEX MATCH "[0-9]+$" number "${version_line}")
if(NOT number)
    message(FATAL_ERROR "No GSOAP_VERSION in ${ENGINE_INCLUDE_DIR}/stdsoap2.h")
endif()
math(EXPR major "${number} / 100000")
math(EXPR minor "${number} / 1000 % 100")
math(EXPR patch "${number} % 1000")
set(ENGINE_RELEASE ${major}.${minor}.${patch})

find_program(WSDL2H wsdl2h)
find_program(SOAPCPP2 soapcpp2)
if(NOT WSDL2H OR NOT SOAPCPP2)
    message(FATAL_ERROR "wsdl2h and soapcpp2 are needed (Debian package gsoap).")
endif()
foreach(tool ${WSDL2H} ${SOAPCPP2})
    gsoap_release_of_tool(${tool} release)
    if(NOT release STREQUAL ENGINE_RELEASE)
        message(FATAL_ERROR "${tool} is gSOAP ${release}, but the engine's source in "
                "${ENGINE_SOURCE_DIR} is ${ENGINE_RELEASE}: the generated layer and the engine "
                "must be the same release.")
    endif()
endforeach()
message(STATUS "SOAP engine: gSOAP ${ENGINE_RELEASE} from ${ENGINE_SOURCE_DIR}")

add_library(onvif_engine_settings INTERFACE)
target_compile_definitions(onvif_engine_settings INTERFACE ${ENGINE_SETTINGS})
target_include_directories(onvif_engine_settings INTERFACE ${ENGINE_INCLUDE_DIR})

# One fix on the way in. The engine's hexadecimal and percent decoders (a
# Content-Type parameter on the event port, hexBinary, URLs) shift a digit's
# value left by four; a character below '0' where a digit belongs makes the
# value negative, and its left shift is undefined behaviour. The same
# arithmetic as a product is defined and gives the same bytes. The copy is
# rewritten only when the engine's source changes.
set(ENGINE_FIXED_DIR ${CMAKE_BINARY_DIR}/engine-fixed)
file(READ ${ENGINE_INCLUDE_DIR}/stdsoap2.cpp engine_text)
string(REGEX REPLACE "- '0'\\) << 4\\)" "- '0') * 16)" fixed_text "${engine_text}")
if(fixed_text STREQUAL engine_text)
    message(FATAL_ERROR "${ENGINE_INCLUDE_DIR}/stdsoap2.cpp has none of the digit shifts the build fixes: "
            "check the fix in cmake/Engine.cmake against this gSOAP release")
endif()
file(WRITE ${ENGINE_FIXED_DIR}/stdsoap2.cpp.new "${fixed_text}")
configure_file(${ENGINE_FIXED_DIR}/stdsoap2.cpp.new ${ENGINE_FIXED_DIR}/stdsoap2.cpp COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ENGINE_INCLUDE_DIR}/stdsoap2.cpp)

# The engine's own file with the engine's view of its context added; its
# warnings are the engine's, not ours.
add_library(onvif_engine OBJECT ${CMAKE_SOURCE_DIR}/engine/engine_unit.cpp)
target_link_libraries(onvif_engine PUBLIC onvif_engine_settings)
target_include_directories(onvif_engine BEFORE PRIVATE ${ENGINE_FIXED_DIR})
target_include_directories(onvif_engine PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(onvif_engine PRIVATE -w)
set_source_files_properties(${CMAKE_SOURCE_DIR}/engine/engine_unit.cpp PROPERTIES
    OBJECT_DEPENDS ${ENGINE_FIXED_DIR}/stdsoap2.cpp)
