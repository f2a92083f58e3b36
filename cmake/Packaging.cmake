# Install layout (GNUInstallDirs) and the Debian package (cpack -G DEB in the build folder).
# Included last, once every program's target exists. Each rule also records the file's
# place inside the package in KIT_PACKAGE_FILES, the list tests/package checks a built
# package against.
set(KIT_PACKAGE_NAME smartcard-kit)
set(KIT_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KIT_PACKAGE_NAME})
# Searched by every systemd user manager under /usr and /usr/local alike.
set(KIT_USER_UNIT_DIR lib/systemd/user)
set(KIT_ICON ${PROJECT_SOURCE_DIR}/workbench/ui/icons/smartcard-kit.svg)
set(KIT_PACKAGE_PREFIX /usr)

set(KIT_PACKAGE_FILES)
# kit_package_file(DIR NAME): NAME installed into DIR (relative to the prefix, or absolute).
function(kit_package_file dir name)
  if(IS_ABSOLUTE "${dir}")
    set(path "${dir}/${name}")
  else()
    set(path "${KIT_PACKAGE_PREFIX}/${dir}/${name}")
  endif()
  string(REGEX REPLACE "^/+" "" path "${path}")
  list(APPEND KIT_PACKAGE_FILES "${path}")
  set(KIT_PACKAGE_FILES "${KIT_PACKAGE_FILES}" PARENT_SCOPE)
endfunction()

# quorvik only where the Qt workbench is built.
set(kit_programs oskaro cardemu cardscript)
if(TARGET quorvik)
  list(INSERT kit_programs 1 quorvik)
endif()
if(TARGET cardtool)
  list(APPEND kit_programs cardtool)
endif()
if(TARGET kit-pcsc-run)
  list(APPEND kit_programs kit-pcsc-run)
endif()
if(TARGET cardemu-ctl)
  list(APPEND kit_programs cardemu-ctl)
endif()
if(TARGET kit_ifd)
  list(APPEND kit_programs kit-reader-entries)  # a script beside the driver (pcsc/CMakeLists.txt)
endif()
foreach(program ${kit_programs})
  kit_package_file(${CMAKE_INSTALL_BINDIR} ${program})
endforeach()

# Manual pages and the changelog, compressed as Debian policy asks (gzip -9n: no name,
# no time stamp, so rebuilt files are the same bytes).
find_program(KIT_GZIP gzip)
set(kit_generated ${PROJECT_BINARY_DIR}/packaging)
set(kit_man_pages)
foreach(program ${kit_programs})
  configure_file(man/${program}.1.in ${kit_generated}/${program}.1 @ONLY)
  list(APPEND kit_man_pages ${kit_generated}/${program}.1)
endforeach()
configure_file(packaging/changelog ${kit_generated}/changelog COPYONLY)
set(kit_docs ${kit_generated}/changelog)
if(KIT_GZIP)
  set(kit_compressed)
  foreach(plain ${kit_man_pages} ${kit_docs})
    add_custom_command(OUTPUT ${plain}.gz
      COMMAND ${KIT_GZIP} -9nkf ${plain}
      DEPENDS ${plain}
      COMMENT "Compressing ${plain}")
    list(APPEND kit_compressed ${plain}.gz)
  endforeach()
  add_custom_target(kit_compressed_docs ALL DEPENDS ${kit_compressed})
  list(TRANSFORM kit_man_pages APPEND .gz)
  list(TRANSFORM kit_docs APPEND .gz)
endif()

install(FILES ${kit_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
foreach(page ${kit_man_pages})
  get_filename_component(name ${page} NAME)
  kit_package_file(${CMAKE_INSTALL_MANDIR}/man1 ${name})
endforeach()

install(FILES README.md packaging/copyright ${kit_docs} DESTINATION ${KIT_DOC_DIR})
install(FILES emulator/README.md DESTINATION ${KIT_DOC_DIR}/emulator)
foreach(doc README.md copyright ${kit_docs})
  get_filename_component(name ${doc} NAME)
  kit_package_file(${KIT_DOC_DIR} ${name})
endforeach()
kit_package_file(${KIT_DOC_DIR}/emulator README.md)

if(TARGET quorvik)
  install(FILES packaging/quorvik.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  kit_package_file(${CMAKE_INSTALL_DATAROOTDIR}/applications quorvik.desktop)
  set(kit_icon_dir ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
  install(FILES ${KIT_ICON} DESTINATION ${kit_icon_dir})
  kit_package_file(${kit_icon_dir} smartcard-kit.svg)
endif()

kit_install_configured(packaging/cardemu.service.in ${KIT_USER_UNIT_DIR})
kit_package_file(${KIT_USER_UNIT_DIR} cardemu.service)

# The PC/SC reader driver, built where there is a pcscd, installs itself (pcsc/CMakeLists.txt).
if(TARGET kit_ifd)
  kit_package_file(${CMAKE_INSTALL_LIBDIR}/${KIT_PACKAGE_NAME} libkit_ifd.so)
  kit_package_file(${CMAKE_INSTALL_MANDIR}/man5 kit_ifd.5.gz)
  kit_package_file(${CMAKE_INSTALL_SYSCONFDIR}/reader.conf.d ${KIT_PACKAGE_NAME})
endif()

# package_files.txt: every file the package holds. conffiles: those under /etc, which
# dpkg keeps as the administrator edited them across upgrades.
set(kit_expected)
set(kit_conffiles)
foreach(file ${KIT_PACKAGE_FILES})
  string(APPEND kit_expected "${file}\n")
  if(file MATCHES "^etc/")
    string(APPEND kit_conffiles "/${file}\n")
  endif()
endforeach()
set(KIT_PACKAGE_FILE_LIST ${kit_generated}/package_files.txt)
file(GENERATE OUTPUT ${KIT_PACKAGE_FILE_LIST} CONTENT "${kit_expected}")
file(GENERATE OUTPUT ${kit_generated}/conffiles CONTENT "${kit_conffiles}")
# Read by cpack, which adds the conffiles to the package when there are any.
set(CPACK_KIT_CONFFILES ${kit_generated}/conffiles)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackProject.cmake)

# cpack -G DEB
set(CPACK_PACKAGE_NAME ${KIT_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Smart-card kit team")
set(CPACK_PACKAGE_CONTACT "Smart-card kit team <smartcard-kit@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "smart-card developer kit: card emulator, network reader, workbench")
set(CPACK_PACKAGE_DESCRIPTION [=[
Develop and exercise smart-card applications on a PC without a card reader.
The kit's card emulator, cardemu, plays an ISO 7816-4 memory card on TCP
127.0.0.1:2020 and answers each raw command APDU; it also comes as a systemd
user unit. Two programs are its clients: oskaro, a console network reader with
a prompt for APDUs and scripts and a framed reader protocol on 127.0.0.1:8080
for client applications, and quorvik, a Qt workbench that sends APDUs, runs
scripts and dumps or writes card memory. cardscript, for CI, runs script files
with reply checks against the emulator or through oskaro, and writes a JUnit
XML report. cardtool decodes ATRs, BER-TLV data, command APDUs, status words
and capture files.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX ${KIT_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET quorvik)
  # Qt loads its SVG image plugin at run time, for quorvik's icon: no linked library
  # shows that need to dpkg-shlibdeps. Its computed list is added to this one.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS libqt6svg6)
endif()
# The kit's own programs need no PC/SC service; its reader driver is a pcscd plug-in and
# the README's PC/SC clients are suggested. As a pcscd driver it satisfies pcscd's need
# for one, so installing pcscd for it pulls in no USB reader driver.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS pcscd)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pcsc-tools, opensc, python3-pyscard")
if(TARGET kit_ifd)
  set(CPACK_DEBIAN_PACKAGE_PROVIDES pcsc-ifd-handler)
endif()
# Maintainer scripts of our own keep the reader entry from outliving the driver (postrm),
# and, being there, stop CPack from adding ldconfig calls: the driver is a plug-in in a
# folder of its own, not a library for the linker's cache.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/maintainer/preinst
  ${PROJECT_SOURCE_DIR}/packaging/maintainer/postinst
  ${PROJECT_SOURCE_DIR}/packaging/maintainer/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
