# Helpers shared by the folder CMakeLists files.

# kavri_library(<folder> SOURCES ... DEPENDS ...)
# One static library per source folder, named kavri_<folder>, with src/ as
# include root so code includes "common/regex.hpp" and the like.
function(kavri_library folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(kavri_${folder} STATIC ${ARG_SOURCES})
  target_include_directories(kavri_${folder} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(kavri_${folder} PUBLIC ${ARG_DEPENDS})
endfunction()

# kavri_test(<folder> SOURCES ... DEPENDS ... [LABELS ...])
# One GoogleTest executable per source folder, registered with ctest.
function(kavri_test folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;LABELS" ${ARGN})
  add_executable(${folder}_tests ${ARG_SOURCES})
  target_link_libraries(${folder}_tests PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock kavri_test_main)
  target_compile_definitions(${folder}_tests PRIVATE
    KAVRI_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KAVRI_BINARY_DIR="${CMAKE_BINARY_DIR}"
    KAVRI_TOOLS_DIR="${KAVRI_TOOLS_DIR}")
  set(props "")
  if(ARG_LABELS)
    set(props PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${folder}_tests DISCOVERY_TIMEOUT 60 ${props})
endfunction()
