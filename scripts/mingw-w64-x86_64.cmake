# SPDX-License-Identifier: GPL-3.0-or-later
# CMake toolchain for 64-bit Windows with Debian's MinGW-w64 (the posix
# thread model, g++-mingw-w64-x86-64-posix: std::thread and std::jthread need it).
#
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=scripts/mingw-w64-x86_64.cmake \
#     -DWAVELENGTH_QT_PREFIX=<Qt for MinGW, as scripts/windows.sh builds it>
#
# scripts/windows.sh builds Qt with a copy of this file and then the lab with it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

# Where Qt for MinGW is installed; try_compile projects need it too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WAVELENGTH_QT_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
if(WAVELENGTH_QT_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${WAVELENGTH_QT_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${WAVELENGTH_QT_PREFIX})
  # Qt's tools (moc, rcc, uic) run on the build machine: Debian's own 6.4,
  # of the same version as the Qt built for Windows.
  if(NOT QT_HOST_PATH)
    set(QT_HOST_PATH /usr)
  endif()
  if(NOT QT_HOST_PATH_CMAKE_DIR)
    set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
  endif()
  if(NOT Qt6HostInfo_DIR)
    set(Qt6HostInfo_DIR ${QT_HOST_PATH_CMAKE_DIR}/Qt6HostInfo)
  endif()
endif()
# Programs are the build machine's; libraries, headers and packages the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

