# Cross-building for Windows x86-64 with Debian's mingw-w64 (the POSIX thread
# model, so std::thread and std::mutex work). QV_WINDOWS_PREFIXES (a variable
# or the environment) lists the install folders of the third-party libraries
# built by scripts/windows_third_party.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT QV_WINDOWS_PREFIXES)
  set(QV_WINDOWS_PREFIXES "$ENV{QV_WINDOWS_PREFIXES}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QV_WINDOWS_PREFIXES)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${QV_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH ${QV_WINDOWS_PREFIXES})
# pkg-config sees only the Windows libraries, never the build machine's own.
set(qv_pc_dirs /usr/x86_64-w64-mingw32/lib/pkgconfig)
foreach(prefix IN LISTS QV_WINDOWS_PREFIXES)
  list(APPEND qv_pc_dirs ${prefix}/lib/pkgconfig ${prefix}/share/pkgconfig)
endforeach()
string(REPLACE ";" ":" qv_pc_dirs "${qv_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${qv_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")

# Everything is linked statically, so an executable needs no DLL beside it:
# zlib's import library is never taken, and the C, C++ and thread runtimes go in.
set(ZLIB_LIBRARY /usr/x86_64-w64-mingw32/lib/libz.a CACHE FILEPATH "zlib, static")
set(ZLIB_INCLUDE_DIR /usr/x86_64-w64-mingw32/include CACHE PATH "zlib headers")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
