# Cross-builds kelpa for 32-bit ARM Linux with hardware floating point (Raspberry Pi OS's 32-bit
# system) with Debian's cross compiler (package g++-arm-linux-gnueabihf); what it builds runs under
# qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# The target's own libraries (GoogleTest from libgtest-dev:armhf) are Debian's multiarch ones.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Tests run under qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static)
