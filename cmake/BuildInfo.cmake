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

# kestrova_build_info(<executable> <display name>): writes build-info.json beside the
# executable on every build ("config", "git_sha", "git_dirty" as a JSON boolean, "built_at"
# in UTC with its zone designator, "displayName" the edition's exact name) and installs it
# under <prefix>/share/kestrova/<executable file name>, so that the editions' files never
# overwrite each other.
function(kestrova_build_info executable display_name)
  set(output $<TARGET_FILE_DIR:${executable}>/build-info.json)
  add_custom_target(${executable}_build_info ALL
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DCONFIG=$<IF:$<CONFIG:>,${CMAKE_BUILD_TYPE},$<CONFIG>>
            -DGIT_EXECUTABLE=${GIT_EXECUTABLE} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DDISPLAY_NAME=${display_name}
            -P ${PROJECT_SOURCE_DIR}/cmake/WriteBuildInfo.cmake
    COMMENT "Writing build-info.json beside ${executable}" VERBATIM)
  add_dependencies(${executable} ${executable}_build_info)
  include(GNUInstallDirs)
  get_target_property(file_name ${executable} OUTPUT_NAME)
  if(NOT file_name)
    set(file_name ${executable})
  endif()
  install(FILES $<TARGET_FILE_DIR:${executable}>/build-info.json DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrova/${file_name})
endfunction()
