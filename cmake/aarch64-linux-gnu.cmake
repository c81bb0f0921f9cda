# Cross build for 64-bit ARM Linux (Debian: g++-aarch64-linux-gnu), whose programs
# run here under QEMU's user-mode emulator (Debian: qemu-user). GCC by default;
# with -D CMAKE_CXX_COMPILER=clang++, Clang builds for the same target and links
# with the same cross binutils and libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
endif()
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu) # used by Clang, ignored by GCC

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The disassembler that reads A64 (Clang's tool set would name llvm-objdump).
find_program(CMAKE_OBJDUMP aarch64-linux-gnu-objdump)

# -L: where QEMU finds the ARM dynamic loader and C library.
find_program(QEMU_AARCH64 qemu-aarch64)
if(QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
endif()
