# Each subsystem folder builds every .cpp it holds into one static library, and each test folder
# every .cpp it holds into one test binary, so parallel work on a subsystem never edits a shared
# list of files.
function(vintrel_library name)
  cmake_parse_arguments(ARG "" "" "LINK;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${ARG_EXCLUDE})
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
  endif()
endfunction()

function(vintrel_gtest name)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_executable(${name} ${sources})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gmock GTest::gtest_main)
    # Tests that fork run a job in the child, whose coding threads ThreadSanitizer refuses by
    # default once the parent has a thread of its own (its own background thread counts).
    set(environment "")
    if(VINTREL_TSAN)
      set(environment "TSAN_OPTIONS=die_after_fork=0")
    endif()
    # Labelled by binary, so one subsystem's tests can be run alone (ctest -L engine_tests).
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 600 LABELS ${name} ENVIRONMENT "${environment}")
  endif()
endfunction()
