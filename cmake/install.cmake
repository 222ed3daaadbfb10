# What `make install` and `make deb` put where. Two components:
#   door  the programs, their manual pages and the example files (sysops)
#   dev   libvndoor.a, vn_door.h, the pkg-config file, the CMake package
#         and vn_door(3) (door authors)
# The libraries go to lib/ unless CMAKE_INSTALL_LIBDIR says otherwise.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR)
  set(CMAKE_INSTALL_LIBDIR lib CACHE PATH "Object code libraries (lib)")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vndoor)

install(TARGETS vndoor EXPORT vndoorTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT vndoorTargets NAMESPACE vndoor:: DESTINATION ${VN_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vndoorConfig.cmake.in
  ${CMAKE_BINARY_DIR}/vndoorConfig.cmake INSTALL_DESTINATION ${VN_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/vndoorConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/vndoorConfig.cmake ${CMAKE_BINARY_DIR}/vndoorConfigVersion.cmake
  DESTINATION ${VN_CMAKE_DIR} COMPONENT dev)

# The pkg-config file names its prefix, so it is written when installing:
# `cmake --install --prefix` then gets the prefix it installs to.
install(CODE "
  set(VN_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(VN_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(VN_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(VN_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/vndoor.pc.in\" \"${CMAKE_BINARY_DIR}/vndoor.pc\" @ONLY)
" COMPONENT dev)
install(FILES ${CMAKE_BINARY_DIR}/vndoor.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# Manual pages by the section their name ends in; section 3 is the kit's.
file(GLOB VN_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.[1-9])
foreach(page ${VN_MAN_PAGES})
  string(REGEX REPLACE ".*\\.([1-9])$" "\\1" section ${page})
  if(section STREQUAL "3")
    set(component dev)
  else()
    set(component door)
  endif()
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/examples/HEADER.TXT ${CMAKE_SOURCE_DIR}/examples/QUOTES.TXT
  DESTINATION ${CMAKE_INSTALL_DATADIR}/quotes COMPONENT door)

# The door server's systemd units (packaging/systemd), installed disabled
# for the sysop to copy or link into the system's unit directory; the
# service names the installed door and its files, so it is written when
# installing. The Debian package puts them where systemd looks.
install(CODE "
  set(BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(DATADIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/systemd/quotes-rlogin@.service.in\"
                 \"${CMAKE_BINARY_DIR}/quotes-rlogin@.service\" @ONLY)
" COMPONENT door)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/systemd/quotes-rlogin.socket ${CMAKE_BINARY_DIR}/quotes-rlogin@.service
  DESTINATION ${CMAKE_INSTALL_DATADIR}/quotes/systemd COMPONENT door)

# The programs, looked for once the whole tree is configured, so that a
# program defined anywhere (vn-attach, when it comes) is installed and
# packaged as soon as its target exists.
function(vn_install_programs)
  foreach(program quotes vn-attach vn_attach)
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT door)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vn_install_programs)
