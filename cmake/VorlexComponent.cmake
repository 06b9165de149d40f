# vorlex_add_tests(<name> [RECURSE] LIBS <libs...>)
# Builds every tests/*.cpp of the calling component into one GoogleTest binary;
# with RECURSE also those in sub-folders of tests/.
function(vorlex_add_tests name)
  cmake_parse_arguments(ARG "RECURSE" "" "LIBS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    VORLEX_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    VORLEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VORLEX_SHARED_DIR="${VORLEX_SHARED_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
