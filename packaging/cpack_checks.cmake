# Read by cpack before it packages. A program counts only if it can be run.
cmake_policy(SET CMP0109 NEW)
find_program(WAVELENGTH_SHLIBDEPS dpkg-shlibdeps)
find_program(WAVELENGTH_FILE file)
if(NOT WAVELENGTH_SHLIBDEPS OR NOT WAVELENGTH_FILE)
  message(FATAL_ERROR "The package's dependencies can't be computed without dpkg-shlibdeps and file: "
                      "install them with `sudo apt install dpkg-dev file` and package again.")
endif()
