# Helpers shared by the directories: a directory's library is every *.cc that is
# neither a test (*_test.cc) nor a program entry (*_main.cc); every *_test.cc is
# its own test executable, so one broken test file never hides the others.

function(kavon_sources out dir)
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cc)
  list(FILTER all EXCLUDE REGEX "_(test|main)\\.cc$")
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Tests of the threaded parts also run under ThreadSanitizer in CI (label
# threaded): those whose file name begins with one of these: the message
# library, the driver rendezvous, the client's parallel tree scan.
set(KAVON_THREADED_TESTS imsg driver client_scan agent_busy)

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
    # Discovered tests keep a single label, so it is the file name or threaded.
    set(label ${name})
    foreach(prefix ${KAVON_THREADED_TESTS})
      string(FIND ${name} ${prefix} at)
      if(at EQUAL 0)
        set(label threaded)
      endif()
    endforeach()
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS ${label})
  endforeach()
endfunction()
