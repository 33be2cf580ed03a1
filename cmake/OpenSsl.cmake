# OpenSSL 3 for the agent. Nothing links against it: the TLS layer binds the
# libraries at run time and takes only the prototypes from the headers.
include_guard(GLOBAL)

# The folder with libcrypto-3-x64.dll and libssl-3-x64.dll for Windows builds.
# scripts/build-openssl-mingw.sh builds them once per OpenSSL version and
# keeps this link pointing at the newest build.
set(OSTREL_OPENSSL_DLL_DIR "/var/cache/ostrel/openssl-mingw" CACHE PATH
  "Folder with the MinGW-built OpenSSL DLLs (scripts/build-openssl-mingw.sh)")

# ostrel_openssl_headers(target): OpenSSL's headers for a target's sources.
# The Linux compiler finds Debian's headers where they are. The MinGW compiler
# must not search /usr/include (glibc's headers live there), so it gets a
# folder with only the OpenSSL headers, the multiarch configuration headers
# included; the declarations are the same for both targets.
function(ostrel_openssl_headers target)
  if(NOT WIN32)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/openssl-headers)
  file(GLOB headers /usr/include/openssl/*.h /usr/include/x86_64-linux-gnu/openssl/*.h)
  if(NOT headers)
    message(FATAL_ERROR "OpenSSL headers not found: install libssl-dev (scripts/install-deps.sh)")
  endif()
  file(COPY ${headers} DESTINATION ${dir}/openssl)
  target_include_directories(${target} SYSTEM PRIVATE ${dir})
endfunction()

# ostrel_copy_openssl_dlls(target): for Windows builds, puts the two DLLs next
# to the target's executable after each build, where the TLS layer looks for
# them.
function(ostrel_copy_openssl_dlls target)
  if(NOT WIN32)
    return()
  endif()
  set(dlls ${OSTREL_OPENSSL_DLL_DIR}/libcrypto-3-x64.dll ${OSTREL_OPENSSL_DLL_DIR}/libssl-3-x64.dll)
  foreach(dll ${dlls})
    if(NOT EXISTS ${dll})
      message(WARNING "${dll} is missing: run scripts/build-openssl-mingw.sh (or set OSTREL_OPENSSL_DLL_DIR)")
    endif()
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dlls} $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
