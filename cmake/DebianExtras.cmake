# Run by cpack on the Debian package's staging tree, after the install and
# before packing: what Debian wants of a package beyond cmake --install.
set(root ${CPACK_TEMPORARY_DIRECTORY})
set(doc ${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME})
file(MAKE_DIRECTORY ${doc})

# gzip_n FILE: replaces FILE by FILE.gz, with no name or time stamp inside,
# so that the same tree gives the same package.
function(gzip_n file)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed: ${status}")
  endif()
endfunction()

# Every installed man page, whatever tool it belongs to.
file(GLOB_RECURSE pages LIST_DIRECTORIES false ${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/man/*)
foreach(page IN LISTS pages)
  if(NOT page MATCHES "\\.gz$")
    gzip_n(${page})
  endif()
endforeach()

# The licence in Debian's machine-readable copyright format: the MIT text
# from its "Permission" paragraph on, each line indented, blank lines as ".".
file(READ ${CPACK_D88_LICENSE_FILE} licence)
string(FIND "${licence}" "Permission is hereby granted" start)
if(start LESS 0)
  message(FATAL_ERROR "${CPACK_D88_LICENSE_FILE} holds no MIT permission text")
endif()
string(SUBSTRING "${licence}" ${start} -1 terms)
string(STRIP "${terms}" terms)
string(REGEX REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REGEX REPLACE "\n" "\n " terms "${terms}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" holder "${licence}")
file(WRITE ${doc}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${CPACK_PACKAGE_NAME}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${CMAKE_MATCH_1}\n"
  "License: Expat\n"
  " ${terms}\n")

# A one-entry changelog; the package is native (no Debian revision), so it
# is changelog.gz. Dated SOURCE_DATE_EPOCH when that is set.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${doc}/changelog
  "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n"
  "\n"
  "  * Release ${CPACK_PACKAGE_VERSION}.\n"
  "\n"
  " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}\n")
gzip_n(${doc}/changelog)

# The page is a program, not documentation: it lies with the package's own
# data, where Debian keeps such files, and must work where /usr/share/doc is
# left out. lintian takes every .html file for documentation; the override
# says why this one is not.
set(page_dir ${CPACK_PACKAGING_INSTALL_PREFIX}/share/${CPACK_PACKAGE_NAME})
if(EXISTS ${root}${page_dir}/d88view.html)
  set(overrides ${root}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides)
  file(MAKE_DIRECTORY ${overrides})
  string(REGEX REPLACE "^/" "" page_path "${page_dir}/d88view.html")
  file(WRITE ${overrides}/${CPACK_PACKAGE_NAME}
    "# The page is the package's viewer, a program, not documentation.\n"
    "${CPACK_PACKAGE_NAME}: package-contains-documentation-outside-usr-share-doc [${page_path}]\n")
endif()
