# nifticlib's I/O library and its znz layer, as imported targets.
#
#   NIFTI::znz      libznz, the gzip-aware file layer; HAVE_ZLIB on its interface, zlib linked
#   NIFTI::niftiio  libniftiio, NIfTI-1 and ANALYZE images; links NIFTI::znz and libm
#
# The names are those of Debian's own package config (package libnifti2-dev), whose targets
# point at library paths that do not exist, so find_package(NIFTI CONFIG) stops there. Once it
# is fixed, a project can switch to it without renaming what it links: that config leaves
# HAVE_ZLIB out, which the project must then add itself.
#
# Sets NIfTI_FOUND, NIfTI_INCLUDE_DIR, NIfTI_NIFTIIO_LIBRARY, NIfTI_ZNZ_LIBRARY and
# NIfTI_MATH_LIBRARY.
find_path(NIfTI_INCLUDE_DIR nifti1_io.h PATH_SUFFIXES nifti)
find_library(NIfTI_NIFTIIO_LIBRARY niftiio)
find_library(NIfTI_ZNZ_LIBRARY znz)
find_library(NIfTI_MATH_LIBRARY m)
find_package(ZLIB QUIET)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(NIfTI
  REQUIRED_VARS NIfTI_NIFTIIO_LIBRARY NIfTI_ZNZ_LIBRARY NIfTI_INCLUDE_DIR NIfTI_MATH_LIBRARY
    ZLIB_FOUND)
mark_as_advanced(NIfTI_INCLUDE_DIR NIfTI_NIFTIIO_LIBRARY NIfTI_ZNZ_LIBRARY NIfTI_MATH_LIBRARY)

if(NIfTI_FOUND AND NOT TARGET NIFTI::niftiio)
  add_library(NIFTI::znz UNKNOWN IMPORTED)
  set_target_properties(NIFTI::znz PROPERTIES
    IMPORTED_LOCATION "${NIfTI_ZNZ_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${NIfTI_INCLUDE_DIR}"
    # znzlib.h lays out its file struct differently without HAVE_ZLIB; the library is built
    # with it.
    INTERFACE_COMPILE_DEFINITIONS HAVE_ZLIB
    INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)

  add_library(NIFTI::niftiio UNKNOWN IMPORTED)
  set_target_properties(NIFTI::niftiio PROPERTIES
    IMPORTED_LOCATION "${NIfTI_NIFTIIO_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${NIfTI_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "NIFTI::znz;${NIfTI_MATH_LIBRARY}")
endif()
