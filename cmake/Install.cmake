# Installation and the Debian package.
#
# Layout under the prefix (GNUInstallDirs):
#   bin/                            skelvane_exe, tractmerge_exe, skelvane_cohort_exe,
#                                   make_sample_data
#   share/man/man1/                 their manual pages, gzip-compressed as Debian ships them
#   share/skelvane/                 the sample look-up table (48 JHU-style labels) and, once it
#                                   exists, the Snakemake workflow
#   share/doc/skelvane/             README.md, copyright (machine-readable, DEP-5) and the
#                                   Debian changelog (changelog.gz: the package is native)
#
# `cmake --install build --prefix DIR` installs from source; `cpack -G DEB` in the build folder
# makes skelvane_VERSION_ARCH.deb, installed under /usr.
include(GNUInstallDirs)

foreach(program skelvane_exe tractmerge_exe skelvane_cohort_exe make_sample_data)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Manual pages: gzip -n leaves out the name and time stamp, so the same page always gives the
# same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(skelvane_man_pages skelvane_exe tractmerge_exe skelvane_cohort_exe make_sample_data)
set(skelvane_compressed_man_pages)
foreach(page ${skelvane_man_pages})
  set(source ${PROJECT_SOURCE_DIR}/man/${page}.1)
  set(compressed ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${source} > ${compressed}
    DEPENDS ${source}
    COMMENT "Compressing manual page ${page}.1"
    VERBATIM)
  list(APPEND skelvane_compressed_man_pages ${compressed})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${skelvane_compressed_man_pages})
install(FILES ${skelvane_compressed_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The sample look-up table is the one make_sample_data writes, made at build time so that the
# installed copy cannot drift from the sample dataset.
set(skelvane_sample_folder ${PROJECT_BINARY_DIR}/share/sample_data)
set(SKELVANE_SAMPLE_LOOK_UP_TABLE ${skelvane_sample_folder}/look_up_table.txt)
add_custom_command(
  OUTPUT ${SKELVANE_SAMPLE_LOOK_UP_TABLE}
  COMMAND make_sample_data ${skelvane_sample_folder} --subjects 1
  DEPENDS make_sample_data
  COMMENT "Writing the sample look-up table"
  VERBATIM)
add_custom_target(sample_look_up_table ALL DEPENDS ${SKELVANE_SAMPLE_LOOK_UP_TABLE})
install(FILES ${SKELVANE_SAMPLE_LOOK_UP_TABLE} DESTINATION ${CMAKE_INSTALL_DATADIR}/skelvane)

# The Snakemake workflow, when the source tree has one. It is looked for at install time, so a
# workflow folder added after the build was configured is installed too; Python's caches and
# Snakemake's run folder stay behind.
install(CODE "
  if(EXISTS \"${PROJECT_SOURCE_DIR}/workflow\")
    file(INSTALL \"${PROJECT_SOURCE_DIR}/workflow\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/skelvane\"
         USE_SOURCE_PERMISSIONS
         PATTERN __pycache__ EXCLUDE PATTERN *.pyc EXCLUDE PATTERN .snakemake EXCLUDE
         PATTERN .gitignore EXCLUDE)
  endif()")

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The changelog's newest entry must be this version, or the package would describe another.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog skelvane_changelog_top LIMIT_COUNT 1)
string(FIND "${skelvane_changelog_top}" "skelvane (${PROJECT_VERSION}) " skelvane_entry_at)
if(NOT skelvane_entry_at EQUAL 0)
  message(FATAL_ERROR "packaging/changelog starts with '${skelvane_changelog_top}', not an "
                      "entry for version ${PROJECT_VERSION}")
endif()
set(skelvane_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${skelvane_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${skelvane_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${skelvane_changelog})
install(FILES ${skelvane_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package. Its Depends line comes from dpkg-shlibdeps (package dpkg-dev) over the
# installed programs: the packages of nifticlib (which needs zlib), ISA-L and libdeflate
# (libisal2 and libdeflate0, which inflate gzip image data), Nettle (libnettle8, for the cohort's file digests) and
# the C and C++ runtimes.
set(SKELVANE_PACKAGE_MAINTAINER
    "skelvane maintainers <maintainers@users.noreply.c-seed-78cc12cb.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${SKELVANE_PACKAGE_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "region-of-interest statistics on white-matter skeleton images")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SKELVANE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the workflow in share/skelvane/workflow runs on (jsonschema checks its config); the
# programs need none of them.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS
    "snakemake, python3-jsonschema, python3-matplotlib, python3-nibabel")
# CPack puts the summary first and indents the rest as deb-control(5) wants; the empty line
# separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "skelvane_exe computes the mean FA and the voxel count of one subject's
skeletonised FA image over a skeleton mask and over each region of a label
atlas (for example the JHU white-matter atlas), and writes them as a
comma-separated ROI table. tractmerge_exe combines the left and right halves
and the sub-regions of such a table into whole tracts by voxel-weighted
averages. skelvane_cohort_exe does both for a whole cohort in one process
and gathers the results into group tables. make_sample_data writes a small
synthetic dataset to try them on, and /usr/share/skelvane/workflow holds a
Snakemake workflow that runs a cohort in chunks, locally or on a SLURM
cluster, with a quality-control report.

Images are NIfTI-1 or ANALYZE 7.5, plain or gzip-compressed; nifticlib reads
their headers and ISA-L inflates their gzip data.")
include(CPack)
