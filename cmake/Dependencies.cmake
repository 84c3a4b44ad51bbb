# Libraries from Debian. Each folder links what it needs through these targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)

pkg_check_modules(OSIP2 REQUIRED IMPORTED_TARGET libosip2)
pkg_check_modules(ORTP REQUIRED IMPORTED_TARGET ortp bctoolbox)

add_library(pl::osip2 ALIAS PkgConfig::OSIP2)
add_library(pl::ortp ALIAS PkgConfig::ORTP)
