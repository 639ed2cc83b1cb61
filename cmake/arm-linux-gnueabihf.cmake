# Cross build for the 32-bit ARM target with Debian's armhf cross compilers:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
# The engine is compiled from the same source with the same settings; the
# code generator, Python and apt-get are the build machine's. Libraries and
# headers come from the cross toolchain's folder and from Debian's armhf
# multiarch packages (the tests' GoogleTest, OpenSSL and libxml2); a firmware
# tree names its own sysroot instead with -DCMAKE_FIND_ROOT_PATH=/its/sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
if(NOT CMAKE_FIND_ROOT_PATH)
    set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config for the target's packages (Debian's pkgconf:armhf provides it)
find_program(ARM_PKG_CONFIG arm-linux-gnueabihf-pkg-config)
if(ARM_PKG_CONFIG)
    set(PKG_CONFIG_EXECUTABLE ${ARM_PKG_CONFIG} CACHE FILEPATH "pkg-config for the armhf target")
endif()

# Test programs run under user-mode emulation: plain qemu-arm, which loads
# the armhf multiarch C library the programs were linked against.
find_program(QEMU_ARM qemu-arm)
if(QEMU_ARM AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_ARM})
endif()
