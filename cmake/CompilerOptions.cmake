# Warnings and sanitizers, each only where the compiler has it. A sanitizer build asked of a
# compiler or runtime without that sanitizer (MinGW has none; MSVC has AddressSanitizer
# only) stops at configure time instead of quietly giving a build without it.
include(CheckLinkerFlag)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra)
elseif(MSVC)
  # The sources are UTF-8.
  add_compile_options(/W4 /utf-8)
endif()

# bandstop_sanitizer(<option> <what> <gcc/clang flags> [more gcc/clang compile flags...])
function(bandstop_sanitizer option what gnu_flags)
  if(NOT ${option})
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    check_linker_flag(CXX "${gnu_flags}" BANDSTOP_HAVE_${option})
    if(BANDSTOP_HAVE_${option})
      add_compile_options(${gnu_flags} -fno-omit-frame-pointer ${ARGN})
      add_link_options(${gnu_flags})
      return()
    endif()
  elseif(MSVC AND option STREQUAL "BANDSTOP_ASAN")
    # MSVC has AddressSanitizer but no UndefinedBehaviorSanitizer.
    add_compile_options(/fsanitize=address)
    return()
  endif()
  message(FATAL_ERROR "${option}: this compiler (${CMAKE_CXX_COMPILER_ID} for ${CMAKE_SYSTEM_NAME}) "
                      "cannot build with ${what}")
endfunction()

bandstop_sanitizer(BANDSTOP_ASAN "AddressSanitizer and UndefinedBehaviorSanitizer" "-fsanitize=address,undefined"
                   -fno-sanitize-recover=undefined)
bandstop_sanitizer(BANDSTOP_TSAN "ThreadSanitizer" "-fsanitize=thread")
