include(GoogleTest)

# ostrel_test(NAME LABEL [SERIAL] SOURCES... LIBS ... [LOCK resource]
# [ENVIRONMENT VAR=value]): one GoogleTest executable whose cases CTest lists
# one by one. Windows builds run under Wine through the cross-compiling
# emulator. LOCK names a CTest resource lock that its cases hold (state that
# test programs share); SERIAL cases run while no other test runs;
# ENVIRONMENT sets one variable for its cases.
function(ostrel_test name label)
  cmake_parse_arguments(T "SERIAL" "LOCK;ENVIRONMENT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  # Under Wine the TLS layer finds OpenSSL next to the test program.
  ostrel_copy_openssl_dlls(${name})
  if(T_LOCK)
    set(T_PROPERTIES RESOURCE_LOCK ${T_LOCK})
  endif()
  if(T_SERIAL)
    list(APPEND T_PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(T_ENVIRONMENT)
    list(APPEND T_PROPERTIES ENVIRONMENT ${T_ENVIRONMENT})
  endif()
  # Discovered tests take one label (CMake flattens a list here): the kind of
  # test natively, "windows" for the Windows build under Wine.
  set(labels ${label})
  if(WIN32)
    set(labels windows)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${labels}" TIMEOUT 300 ${T_PROPERTIES})
endfunction()
