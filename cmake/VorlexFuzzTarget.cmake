# vorlex_add_fuzz_target(<name> SOURCES <entry.cpp> [more sources...] [LIBS <libs...>] [INCLUDES <dirs...>])
# A libFuzzer entry point fuzz/<stem>_fuzz.cpp with its seeds in fuzz/<stem>_seeds/.
# Every build makes <name>_replay, which ctest runs over the seeds as
# <name>_seeds; with VORLEX_FUZZ the libFuzzer program <name> is built too.
function(vorlex_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  list(GET ARG_SOURCES 0 entry)
  get_filename_component(stem ${entry} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" stem ${stem})
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${stem}_seeds)
  if(NOT IS_DIRECTORY ${seeds})
    message(FATAL_ERROR "fuzz target ${name} has no seed directory ${seeds}")
  endif()

  add_executable(${name}_replay ${ARG_SOURCES})
  target_include_directories(${name}_replay PRIVATE ${ARG_INCLUDES})
  target_link_libraries(${name}_replay PRIVATE ${ARG_LIBS} fuzz_replay)
  add_test(NAME ${name}_seeds COMMAND ${name}_replay ${seeds})
  set_tests_properties(${name}_seeds PROPERTIES TIMEOUT 120)

  if(VORLEX_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_targets ${name})
    # scripts/fuzz.sh reads which targets there are and where their seeds lie.
    set_property(GLOBAL APPEND PROPERTY VORLEX_FUZZ_TARGETS "${name} ${seeds}")
  endif()
endfunction()
