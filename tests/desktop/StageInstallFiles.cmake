# Installs the desktop integration files (and nothing else) into a fresh staging folder, the way a
# package build would: cmake -DBINARY_DIR=... -DSTAGE=... -P StageInstallFiles.cmake
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BINARY_DIR}" --target quorvale_icons RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building the icons failed (${built})")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BINARY_DIR}" --component quorvale-data --prefix "${STAGE}"
                RESULT_VARIABLE installed)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "installing the desktop files failed (${installed})")
endif()
