# Cross build for s390x, a 64-bit big-endian machine, on which the whole
# project and its tests run under qemu-user (scripts/test-bigendian.sh).
# The C and C++ runtime is the cross toolchain's (/usr/s390x-linux-gnu);
# the libraries the project uses are Debian's s390x builds unpacked into
# the sysroot by scripts/setup-s390x.sh. Programs name the toolchain's
# dynamic loader and both library directories, so they run from anywhere,
# inside boards too, without an emulator prefix.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

if(NOT VEXA_S390X_SYSROOT)
  if(DEFINED ENV{VEXA_S390X_SYSROOT})
    set(VEXA_S390X_SYSROOT $ENV{VEXA_S390X_SYSROOT})
  else()
    set(VEXA_S390X_SYSROOT /usr/local/s390x-linux-gnu/sysroot)
  endif()
endif()
set(VEXA_S390X_SYSROOT ${VEXA_S390X_SYSROOT} CACHE PATH "s390x libraries (scripts/setup-s390x.sh)")
set(runtime /usr/s390x-linux-gnu/lib)
set(libs ${VEXA_S390X_SYSROOT}/usr/lib/s390x-linux-gnu)
# Some libraries (zlib, keyutils, com_err) are still in /lib.
set(rootlibs ${VEXA_S390X_SYSROOT}/lib/s390x-linux-gnu)

set(CMAKE_FIND_ROOT_PATH ${VEXA_S390X_SYSROOT} /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs the build runs (the converter table generator) run through qemu
# even where binfmt_misc is not available.
find_program(VEXA_QEMU_S390X qemu-s390x-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VEXA_QEMU_S390X})

set(ENV{PKG_CONFIG_SYSROOT_DIR} ${VEXA_S390X_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR} ${libs}/pkgconfig:${VEXA_S390X_SYSROOT}/usr/share/pkgconfig)

set(include_flags "-isystem ${VEXA_S390X_SYSROOT}/usr/include -isystem ${VEXA_S390X_SYSROOT}/usr/include/s390x-linux-gnu")
set(CMAKE_C_FLAGS_INIT "${include_flags}")
set(CMAKE_CXX_FLAGS_INIT "${include_flags}")
# DT_RPATH, not DT_RUNPATH: the libraries' own dependencies (libicuuc's
# libicudata) are found in the sysroot too.
set(link_flags "-L${libs} -Wl,-rpath-link,${libs}:${rootlibs} -Wl,--disable-new-dtags -Wl,-rpath,${libs}:${rootlibs}:${runtime}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link_flags} -Wl,--dynamic-linker=${runtime}/ld64.so.1")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${link_flags}")
