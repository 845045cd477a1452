# SPDX-License-Identifier: GPL-3.0-or-later
# Debian's hardening flags (fortify, stack protector, format checks, relro and
# now) for optimised builds, as dpkg-buildflags gives them on this system.
# Unoptimised builds go without: fortify needs optimisation.
option(WAVELENGTH_HARDENING "Build optimised configurations with Debian's hardening flags" ON)
find_program(DPKG_BUILDFLAGS dpkg-buildflags)

if(WAVELENGTH_HARDENING AND DPKG_BUILDFLAGS)
  set(wavelength_hardening_compile "")
  set(wavelength_hardening_link "")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    # The build type chooses optimisation and debug info. Source paths stay
    # absolute so that debuggers and the tests' file lookups keep working.
    list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*|f(file|debug|macro)-prefix-map=.*)$")
    # The sanitizers don't intercept the fortified _chk functions: with both,
    # they miss errors or report false ones.
    if(WAVELENGTH_SANITIZE)
      list(FILTER flags EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
    endif()
    if(kind STREQUAL LDFLAGS)
      list(APPEND wavelength_hardening_link ${flags})
    else()
      list(APPEND wavelength_hardening_compile ${flags})
    endif()
  endforeach()
  list(JOIN wavelength_hardening_compile " " compile_shown)
  list(JOIN wavelength_hardening_link " " link_shown)
  message(STATUS "Hardening for optimised builds: ${compile_shown} ${link_shown}")
  set(wavelength_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  foreach(flag IN LISTS wavelength_hardening_compile)
    add_compile_options("$<${wavelength_optimised}:${flag}>")
  endforeach()
  foreach(flag IN LISTS wavelength_hardening_link)
    add_link_options("$<${wavelength_optimised}:${flag}>")
  endforeach()
elseif(WAVELENGTH_HARDENING)
  message(STATUS "Hardening: dpkg-buildflags not found, building without Debian's hardening flags")
endif()
