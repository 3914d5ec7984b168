# Run at build time: cmake -DOUTPUT=<file> -DCONFIG=<name> -DGIT_EXECUTABLE=<git>
# -DSOURCE_DIR=<tree> -DDISPLAY_NAME=<edition name> -P WriteBuildInfo.cmake. Without git the revision is empty and the
# tree counts as unmodified.
set(sha "")
set(dirty false)
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=12 HEAD
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE sha OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    set(sha "")
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE changes ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0 AND NOT changes STREQUAL "")
    set(dirty true)
  endif()
endif()
string(TIMESTAMP built_at "%Y-%m-%dT%H:%M:%SZ" UTC)
set(json "{}")
string(JSON json SET "${json}" config "\"${CONFIG}\"")
string(JSON json SET "${json}" git_sha "\"${sha}\"")
string(JSON json SET "${json}" git_dirty ${dirty})
string(JSON json SET "${json}" built_at "\"${built_at}\"")
string(JSON json SET "${json}" displayName "\"${DISPLAY_NAME}\"")
file(WRITE ${OUTPUT} "${json}")
