# The Debian package, made with cpack -G DEB from a build of this tree (see
# tools/package.sh, which also makes the tarball and the Windows zip). It
# holds what cmake --install puts under the prefix, under /usr; the
# maintainer's additions (man pages gzipped, copyright, changelog) are made
# in the staging tree by cmake/DebianExtras.cmake, so that they cover every
# installed file without a list here.
set(D88_PACKAGE_MAINTAINER "the d88extract authors <d88extract@example.org>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME d88extract)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the d88extract authors")
set(CPACK_PACKAGE_CONTACT ${D88_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cut a file out of a D88 floppy-disk image, check and mend D88 images")
set(CPACK_PACKAGE_DESCRIPTION
  "Tools for D88 floppy-disk images.
.
d88extract takes disk 0 of an image, follows the chain of linked 2 KB
clusters that starts at cluster 55, writes the chained data to the file
PROG and prints one trace line per cluster.
.
d88info shows what an image holds (its disks, the sector IDs on each track,
the chain that d88extract walks and the bytes of PROG that would come out
as zeros, and why) and checks whole collections of images for damage in one
run, naming every fault with a stable code, as text or as JSON.
.
d88fs lists and copies out the files of the file systems on the disks of
an image: FAT12 (MS-DOS, FM Towns, X68000, LSX-Dodgers), N88-BASIC,
Hu-BASIC, F-BASIC and the X1's IPL record, with each file's faults and,
as JSON, its SHA-256.
.
d88fix writes a mended copy of an image: the layout the check finds at
fault is mended, every record a read finds is kept with its bytes, and
what may be meant (copy protection, blank tracks) is left as it is.
.
d88conv converts an image between D88 and raw sector images, FDI, DIM,
IMD and HFE (for Gotek drives), and lists every sector ID, mark or CRC
state the target cannot hold before anything is written.
.
The package also holds libd88file, the reader and writer for D88 images
beneath the tools, with its headers, a CMake package config and a
pkg-config file.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${D88_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Directories as Debian has them, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianExtras.cmake)
set(CPACK_D88_LICENSE_FILE ${PROJECT_SOURCE_DIR}/LICENSE)

set(CPACK_GENERATOR DEB)
include(CPack)
