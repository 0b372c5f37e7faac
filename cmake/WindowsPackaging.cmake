# Installing on Windows, and an installer made from the build (cross-built against the SDK of
# scripts/windows-sdk, or on Windows against MSYS2's Qt and GStreamer):
#
#   cmake --install build-windows --prefix DIR     DIR/bin: the program, every DLL it and its
#                                                  plugins load, qt.conf; DIR/plugins: Qt's
#                                                  plugins; DIR/lib/gstreamer-1.0: GStreamer's
#   cpack --config build-windows/CPackConfig.cmake bandstop-player-<version>-win64.exe (NSIS):
#                                                  into Program Files, with a Start-menu entry and
#                                                  an uninstaller; -G ZIP for the same as a zip
#
# The DLLs are found by following what the program and the plugins import, so a Qt module or a
# library that the program starts to use is taken along without being named here.

# Where the DLLs are: the SDK's bin folder, or the folder of Qt's own DLLs (MSYS2 keeps every
# library of its environment there).
if(BANDSTOP_WINDOWS_SDK)
  set(_bandstop_default_dll_dirs ${BANDSTOP_WINDOWS_SDK}/bin)
else()
  get_target_property(_bandstop_qtcore Qt6::Core IMPORTED_LOCATION_RELEASE)
  if(NOT _bandstop_qtcore)
    get_target_property(_bandstop_qtcore Qt6::Core IMPORTED_LOCATION)
  endif()
  get_filename_component(_bandstop_default_dll_dirs "${_bandstop_qtcore}" DIRECTORY)
endif()
set(BANDSTOP_WINDOWS_DLL_DIRS "${_bandstop_default_dll_dirs}" CACHE STRING
    "Folders holding the DLLs that the program and its plugins load")
set(BANDSTOP_QT_PLUGINS_DIR "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}" CACHE PATH "Qt's plugin folder")
pkg_get_variable(_bandstop_gst_plugins gstreamer-1.0 pluginsdir)
set(BANDSTOP_GST_PLUGINS_DIR "${_bandstop_gst_plugins}" CACHE PATH "GStreamer's plugin folder")

# The plugins the program loads: Qt's window system, styles and SQLite driver; GStreamer's
# elements for decoding MP3 (and other files through decodebin) and for the sound output.
set(_bandstop_qt_plugins platforms/qwindows styles/qwindowsvistastyle sqldrivers/qsqlite imageformats/qico)
set(_bandstop_gst_plugins coreelements app audioconvert audioresample playback typefindfunctions volume
    audioparsers mpg123 id3demux wavparse autodetect directsound wasapi)
set(_bandstop_plugin_files "")
foreach(plugin IN LISTS _bandstop_qt_plugins)
  set(file ${BANDSTOP_QT_PLUGINS_DIR}/${plugin}.dll)
  if(EXISTS ${file})
    get_filename_component(subdir ${plugin} DIRECTORY)
    install(FILES ${file} DESTINATION plugins/${subdir})
    list(APPEND _bandstop_plugin_files ${file})
  elseif(NOT plugin STREQUAL "sqldrivers/qsqlite")  # only what the program's log needs
    message(WARNING "Qt plugin ${plugin} not found in ${BANDSTOP_QT_PLUGINS_DIR}: the installation lacks it")
  endif()
endforeach()
foreach(plugin IN LISTS _bandstop_gst_plugins)
  set(file ${BANDSTOP_GST_PLUGINS_DIR}/libgst${plugin}.dll)
  if(EXISTS ${file})
    install(FILES ${file} DESTINATION lib/gstreamer-1.0)
    list(APPEND _bandstop_plugin_files ${file})
  else()
    message(WARNING "GStreamer plugin ${plugin} not found in ${BANDSTOP_GST_PLUGINS_DIR}: the installation lacks it")
  endif()
endforeach()

install(TARGETS bandstop-player RUNTIME DESTINATION bin)
# Qt looks for its plugins beside the program's folder; GStreamer finds lib/gstreamer-1.0 from
# the folder of its own DLL.
file(WRITE ${CMAKE_BINARY_DIR}/qt.conf "[Paths]\nPrefix = ..\nPlugins = plugins\n")
install(FILES ${CMAKE_BINARY_DIR}/qt.conf DESTINATION bin)

# Every DLL that the program and the plugins import, and what those import, from the folders
# above (cmake/InstallWindowsDlls.cmake).
install(CODE "
  set(BANDSTOP_INSTALL_EXE \"$<TARGET_FILE:bandstop-player>\")
  set(BANDSTOP_INSTALL_MODULES \"${_bandstop_plugin_files}\")
  set(BANDSTOP_INSTALL_DLL_DIRS \"${BANDSTOP_WINDOWS_DLL_DIRS}\")
  set(BANDSTOP_OBJDUMP \"${CMAKE_OBJDUMP}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/InstallWindowsDlls.cmake\")
")

set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME bandstop-player)
set(CPACK_PACKAGE_VERSION ${BANDSTOP_VERSION})
set(CPACK_PACKAGE_VENDOR "Bandstop Player")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "music player that removes a band of frequencies, for people with tinnitus")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Bandstop Player")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Bandstop Player")
set(CPACK_SYSTEM_NAME win64)
# The Start-menu entry: bin/bandstop-player.exe as "Bandstop Player".
set(CPACK_PACKAGE_EXECUTABLES bandstop-player "Bandstop Player")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME "Bandstop Player")
set(CPACK_NSIS_DISPLAY_NAME "Bandstop Player")
set(CPACK_NSIS_URL_INFO_ABOUT ${BANDSTOP_WEB_ADDRESS})
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# A 64-bit installer for the 64-bit program (a 32-bit one needs Windows' 32-bit layer, which a
# 64-bit wine may lack).
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_STRIP_FILES ON)
include(CPack)
