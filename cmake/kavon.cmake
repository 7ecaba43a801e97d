# Helpers shared by the directories: a directory's library is every *.cc that is
# neither a test (*_test.cc) nor a program entry (*_main.cc); every *_test.cc is
# its own test executable, so one broken test file never hides the others.

function(kavon_sources out dir)
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cc)
  list(FILTER all EXCLUDE REGEX "_(test|main)\\.cc$")
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# kavon_tests(<dir> <libs...>): one GoogleTest executable per <dir>/*_test.cc.
function(kavon_tests dir)
  if(NOT KAVON_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cc)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    # Tests of the threaded parts (message library, driver rendezvous) also run
    # under ThreadSanitizer in CI: their files begin with imsg or driver.
    # (Discovered tests keep a single label, so it is one or the other.)
    set(label ${name})
    if(name MATCHES "^(imsg|driver)")
      set(label threaded)
    endif()
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS ${label})
  endforeach()
endfunction()
