# Build identity compiled into the program: the project version and the commit count
# as the build number. build-info.json is written at build time beside the executable.
find_package(Git QUIET)
set(KESTROVA_BUILD_NUMBER 0)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE count
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0 AND count)
    set(KESTROVA_BUILD_NUMBER ${count})
  endif()
endif()
