# Run at install time (cmake/WindowsPackaging.cmake): copies every DLL that the program and the
# plugins import, and what those DLLs import in turn, from the given folders into bin/. What is
# in none of them is the system's own (kernel32, user32, ...).
#
# In: BANDSTOP_INSTALL_EXE, BANDSTOP_INSTALL_MODULES, BANDSTOP_INSTALL_DLL_DIRS, BANDSTOP_OBJDUMP.
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${BANDSTOP_OBJDUMP}")

# Windows compares DLL names without case and CMake asks for them in lower case; a build
# machine's file system may keep the case ("Qt6Core.dll"): the folders' DLLs by lower-case name.
set(_candidates "")
foreach(dir IN LISTS BANDSTOP_INSTALL_DLL_DIRS)
  file(GLOB _found "${dir}/*.dll" "${dir}/*.DLL")
  list(APPEND _candidates ${_found})
endforeach()

set(_all "")
set(_libraries "")
set(_more ON)
while(_more)
  file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES ${BANDSTOP_INSTALL_EXE}
    MODULES ${BANDSTOP_INSTALL_MODULES}
    LIBRARIES ${_libraries}
    DIRECTORIES ${BANDSTOP_INSTALL_DLL_DIRS}
    PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
    RESOLVED_DEPENDENCIES_VAR _resolved
    UNRESOLVED_DEPENDENCIES_VAR _unresolved)
  foreach(name IN LISTS _unresolved)
    string(TOLOWER "${name}" _lower)
    foreach(candidate IN LISTS _candidates)
      get_filename_component(_base "${candidate}" NAME)
      string(TOLOWER "${_base}" _base)
      if(_base STREQUAL _lower)
        list(APPEND _resolved "${candidate}")
      endif()
    endforeach()
  endforeach()
  set(_new ${_resolved})
  if(_all)
    list(REMOVE_ITEM _new ${_all})
  endif()
  if(_new)
    list(APPEND _all ${_new})
    list(REMOVE_DUPLICATES _all)
    # What the newly found DLLs import is looked at in the next round.
    set(_libraries ${_all})
  else()
    set(_more OFF)
  endif()
endwhile()
file(INSTALL ${_all} DESTINATION "${CMAKE_INSTALL_PREFIX}/bin" FOLLOW_SYMLINK_CHAIN)
