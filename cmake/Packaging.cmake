# Installing like any desktop program, and a Debian package made from the build.
#
#   cmake --install build [--prefix DIR]     the program, its desktop entry, icon and AppStream
#                                            metainfo in the standard places (default /usr/local)
#   cpack --config build/CPackConfig.cmake   bandstop-player_<version>_<arch>.deb (prefix /usr)
#
# On Windows: cmake/WindowsPackaging.cmake.
set(BANDSTOP_VERSION 1.0.0)
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsPackaging.cmake)
  return()
endif()
include(GNUInstallDirs)

set(BANDSTOP_RELEASE_DATE 2026-12-22)
set(BANDSTOP_APP_ID "org.example.BandstopPlayer" CACHE STRING
    "Reverse-DNS identifier of the program on the desktop (desktop entry, icon, metainfo)")
set(BANDSTOP_MAINTAINER "Bandstop Player maintainers <maintainers@bandstop-player.example.org>" CACHE STRING
    "Maintainer named in the Debian package")

set(_bandstop_desktop ${CMAKE_SOURCE_DIR}/app/desktop)
set(_bandstop_generated ${CMAKE_BINARY_DIR}/desktop)
configure_file(${_bandstop_desktop}/bandstop-player.desktop.in ${_bandstop_generated}/${BANDSTOP_APP_ID}.desktop @ONLY)
configure_file(${_bandstop_desktop}/bandstop-player.metainfo.xml.in
               ${_bandstop_generated}/${BANDSTOP_APP_ID}.metainfo.xml @ONLY)

if(TARGET bandstop-player)
  install(TARGETS bandstop-player RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${_bandstop_generated}/${BANDSTOP_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_bandstop_desktop}/bandstop-player.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${BANDSTOP_APP_ID}.svg)
install(FILES ${_bandstop_generated}/${BANDSTOP_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bandstop-player)
set(CPACK_PACKAGE_VERSION ${BANDSTOP_VERSION})
set(CPACK_PACKAGE_VENDOR "Bandstop Player")
set(CPACK_PACKAGE_CONTACT ${BANDSTOP_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "music player that removes a band of frequencies, for people with tinnitus")
set(CPACK_PACKAGE_DESCRIPTION
    "Bandstop Player plays MP3 files and removes a band of frequencies on the way to the loudspeakers, so that a listener with tinnitus can cut out the band around the ringing while the music goes on. Two sliders set the edges of the band; a check box switches the filter while a file plays.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${BANDSTOP_WEB_ADDRESS})
# The libraries it links (Qt 6 widgets, GStreamer, GLib) come from dpkg-shlibdeps; the
# GStreamer plugins it loads by name are declared here: decoding MP3 (mpegaudioparse,
# mpg123audiodec) and the sound output (autoaudiosink; pulsesink, which PipeWire's
# pipewire-pulse serves as well; ALSA where there is no sound server); FFTW for the response
# view's and the folder check's spectra is named as well, so that the package says so where
# dpkg-shlibdeps is absent; the listening log and the folder check's kept analyses open their
# file through Qt SQL's SQLite driver, a plugin loaded by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libfftw3-double3, libfftw3-single3, libqt6sql6-sqlite, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-pulseaudio | gstreamer1.0-alsa")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, libqt6svg6, gstreamer1.0-pulseaudio")
include(CPack)

# The window names its desktop entry, so that a desktop shows the entry's name and icon for it.
if(TARGET bandstop-player)
  target_compile_definitions(bandstop-player PRIVATE BANDSTOP_APP_ID="${BANDSTOP_APP_ID}" BANDSTOP_VERSION="${BANDSTOP_VERSION}")
endif()
