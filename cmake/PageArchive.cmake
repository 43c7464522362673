# quorvale_place_page_archive(<target>): the executable <target> finds the page as ui-prototype.zip
# in its own folder. The archive is built before the target and copied there after every link, and
# again whenever the page alone changed (a POST_BUILD step only runs when the target relinks).
function(quorvale_place_page_archive target)
  if(NOT TARGET quorvale_page)
    message(FATAL_ERROR "quorvale_place_page_archive(${target}): the page target is not defined yet; "
                        "add the ui folder before the folder of ${target}")
  endif()
  add_dependencies(${target} quorvale_page)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${PAGE_ARCHIVE}" "$<TARGET_FILE_DIR:${target}>/ui-prototype.zip"
    COMMENT "Placing ui-prototype.zip beside ${target}"
    VERBATIM)

  get_target_property(output_dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT output_dir)
    set(output_dir "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  add_custom_command(
    OUTPUT "${output_dir}/ui-prototype.zip"
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${PAGE_ARCHIVE}" "${output_dir}/ui-prototype.zip"
    DEPENDS "${PAGE_ARCHIVE}" quorvale_page
    VERBATIM)
  add_custom_target(${target}_page_archive DEPENDS "${output_dir}/ui-prototype.zip")
  add_dependencies(${target} ${target}_page_archive)
endfunction()
