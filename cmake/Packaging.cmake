# Installed layout and the Debian package.
#
#   cmake --install build --prefix /opt/parlo    bin/parlo, bin/parlo-updater, the web engine module
#                                                lib/parlo/libpl_web.so, the icon in the hicolor
#                                                theme, the desktop entry, the manual pages
#                                                parlo(1) and parlo-updater(1) and the package's
#                                                changelog under share/
#   cpack --config build/CPackConfig.cmake       parlo_<version>_<arch>.deb (component "client"), its
#                                                Depends line from the linked shared libraries
# The skin images and the call sounds are compiled into the program, and its data folders follow the
# user's home, so the program runs from any prefix. The bundled local service is a component of its own
# (local_service), not part of the package.
include(GNUInstallDirs)

if(TARGET parlo)
  install(TARGETS parlo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
endif()
if(TARGET pl_web)
  # The web engine module, loaded from lib/parlo beside the program's bin folder.
  install(TARGETS pl_web LIBRARY DESTINATION lib/parlo COMPONENT client)
endif()
if(TARGET pl_updater)
  install(TARGETS pl_updater RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
endif()
if(TARGET pl_skin)
  # The application icon drawn with the skin images (its 32-pixel face).
  install(FILES ${PROJECT_BINARY_DIR}/ui/skin/skin/ICON/128.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps RENAME parlo.png COMPONENT client)
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/parlo.desktop.in ${PROJECT_BINARY_DIR}/packaging/parlo.desktop
  @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/parlo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
  COMPONENT client)

set(PL_PACKAGE_MAINTAINER "${PL_COMPANY_NAME} <support@localhost>"
  CACHE STRING "Maintainer field of the Debian package (a release gives its own address)")
set(PL_PACKAGE_REVISION "1" CACHE STRING "Debian revision of the package (the part after the version's '-')")
set(PL_DEBIAN_VERSION "${PL_PRODUCT_VERSION}-${PL_PACKAGE_REVISION}")

# The manual pages (roff sources in packaging/, filled in with this build's service addresses and
# version) and the package's changelog, compressed as Debian keeps them: gzip -9, no name or time stamp
# in the header, so that the same tree gives the same bytes. Made when the build folder is configured,
# so that an install after building only the programs finds them too.
find_program(PL_GZIP gzip REQUIRED)
foreach(_doc parlo.1 parlo-updater.1 changelog.Debian)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${_doc}.in ${PROJECT_BINARY_DIR}/packaging/${_doc} @ONLY)
  execute_process(COMMAND ${PL_GZIP} -9nc ${PROJECT_BINARY_DIR}/packaging/${_doc}
    OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/${_doc}.gz RESULT_VARIABLE _pl_gzip_result)
  if(NOT _pl_gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip of packaging/${_doc} failed: ${_pl_gzip_result}")
  endif()
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/packaging/parlo.1.gz ${PROJECT_BINARY_DIR}/packaging/parlo-updater.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT client)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/parlo COMPONENT client)

# The package: only the client component.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parlo)
set(CPACK_PACKAGE_VENDOR "${PL_COMPANY_NAME}")
set(CPACK_PACKAGE_VERSION "${PL_PRODUCT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PL_PRODUCT_NAME}: desktop softphone for a prepaid calling service")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Calls ordinary telephone numbers through the service's SIP servers from a dial\n"
  "pad, the contact book or the call history, with the account balance, call\n"
  "recording, the service's web pages and self-update. The user interface is in\n"
  "Chinese.")
set(CPACK_PACKAGE_CONTACT "${PL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL client)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_NAME parlo)
# A revision after the version: the package's changelog is changelog.Debian.gz, as for a package of an
# upstream release.
set(CPACK_DEBIAN_PACKAGE_RELEASE "${PL_PACKAGE_REVISION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so not seen by dpkg-shlibdeps: the sound server's client library (the voice engine
# opens it when a call first needs a stream), its fallback PortAudio, the audio processing (opened at the
# first stream) and bcg729 (at the first G.729 coder), and a CJK font for the texts. The Qt
# plugins (xcb, offscreen, images) come with libqt6gui6, the web engine's helper and resources with
# libqt6webenginecore6: both are on the line already.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libpulse0, libportaudio2, libwebrtc-audio-processing1, libbcg729-0, fonts-wqy-microhei | fonts-noto-cjk")
# A sound server; ALSA's route to it, which the call sounds take (ALSA's default device); xdg-open for
# the web pages shown in the default browser.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, libasound2-plugins | pipewire-alsa, xdg-utils")
set(CPACK_STRIP_FILES ON)
include(CPack)
