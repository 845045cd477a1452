# SPDX-License-Identifier: GPL-3.0-or-later
# Read by cpack before it packages. A program counts only if it can be run.
cmake_policy(SET CMP0109 NEW)
find_program(WAVELENGTH_SHLIBDEPS dpkg-shlibdeps)
find_program(WAVELENGTH_FILE file)
if(NOT WAVELENGTH_SHLIBDEPS OR NOT WAVELENGTH_FILE)
  message(FATAL_ERROR "The package's dependencies can't be computed without dpkg-shlibdeps and file: "
                      "install them with `sudo apt install dpkg-dev file` and package again.")
endif()

# dpkg-shlibdeps names the libraries of the machine that packages. Debian 12's
# names hold on 13 too, where the 64-bit time_t packages provide them; 13's
# own (libasound2t64, libqt6core6t64) and its Qt 6.8 floors exist on no older
# release. A package made anywhere but Debian 12 names that release in its file.
cmake_host_system_information(RESULT wavelength_distribution QUERY DISTRIB_ID DISTRIB_VERSION_ID)
list(GET wavelength_distribution 0 wavelength_distribution_id)
list(GET wavelength_distribution 1 wavelength_distribution_version)
if(NOT "${wavelength_distribution_id}:${wavelength_distribution_version}" STREQUAL "debian:12")
  set(CPACK_DEBIAN_FILE_NAME
      "${CPACK_PACKAGE_NAME}_${CPACK_PACKAGE_VERSION}_${wavelength_distribution_id}${wavelength_distribution_version}_${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}.deb")
endif()
