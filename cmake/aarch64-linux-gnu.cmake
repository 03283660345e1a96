# Cross-builds kelpa for 64-bit ARM Linux (a Raspberry Pi 3, 4 or 5 with a 64-bit system) with
# Debian's cross compiler (package g++-aarch64-linux-gnu); what it builds runs under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The target's own libraries (GoogleTest from libgtest-dev:arm64) are Debian's multiarch ones.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Tests run under qemu-user. kelpa is built with pointer authentication (see CMakeLists.txt), which
# qemu-user's default processor computes with the architecture's QARMA cipher in software: that made
# the tests' own code three times slower. The processor's own choice of cipher keeps every check.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -cpu max,pauth-impdef=on)
