# Cross-compiling tarn.exe on Debian with mingw-w64 (the posix thread model, so that std::thread
# works). Libraries that Debian has no mingw package of are built by
# scripts/build-windows-deps.sh into TARN_WINDOWS_DEPS, which is searched before the toolchain's
# own folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(toolchain_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${toolchain_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${toolchain_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${toolchain_prefix}-windres)

if(NOT TARN_WINDOWS_DEPS AND DEFINED ENV{TARN_WINDOWS_DEPS})
  set(TARN_WINDOWS_DEPS $ENV{TARN_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH ${TARN_WINDOWS_DEPS} /usr/${toolchain_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static runtime: tarn.exe needs no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
