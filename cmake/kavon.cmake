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

# make build passes Debian's hardening flags (dpkg-buildflags) in CXXFLAGS. _FORTIFY_SOURCE
# among them needs optimisation (a Debug build would warn in every file) and hides the
# string and memory calls from the sanitizers, so those trees go without it.
if(SANITIZE OR KAVON_FUZZ OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  string(REGEX REPLACE "-D_FORTIFY_SOURCE=[0-9]*" "" CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS}")
endif()

# kavon_localised(<out> <file>): a copy, in the build tree, of an installed text that names
# installed paths as the package has them (/etc, /usr/share, /usr/bin, /usr/sbin, the units
# in /lib/systemd/system), with the configured directories in their place; <out> is the
# copy's path. Identical for the package; for make install (prefix /usr/local) it names
# /usr/local/share and so on. KAVON_UNITDIR is the caller's unit directory.
function(kavon_localised out file)
  get_filename_component(name ${file} NAME)
  file(READ ${file} text)
  set(unitdir ${KAVON_UNITDIR})
  if(NOT IS_ABSOLUTE "${unitdir}")
    set(unitdir ${CMAKE_INSTALL_PREFIX}/${unitdir})
  endif()
  foreach(pair "/usr/share/=${CMAKE_INSTALL_FULL_DATADIR}/" "/usr/bin/=${CMAKE_INSTALL_FULL_BINDIR}/"
               "/usr/sbin/=${CMAKE_INSTALL_FULL_SBINDIR}/" "/etc/=${CMAKE_INSTALL_FULL_SYSCONFDIR}/"
               "/lib/systemd/system/=${unitdir}/")
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 from)
    list(GET pair 1 to)
    # Only where the path begins: /etc/ in /usr/local/etc/ stays.
    string(REGEX REPLACE "(^|[^A-Za-z0-9_.~/-])${from}" "\\1${to}" text "${text}")
  endforeach()
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/localised/${name})
  set(old "")
  if(EXISTS ${copy})
    file(READ ${copy} old)
  endif()
  if(NOT old STREQUAL text)  # rewritten only when changed, so nothing reinstalls for nothing
    file(WRITE ${copy} "${text}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  set(${out} ${copy} PARENT_SCOPE)
endfunction()
