# Build policy shared by every target: language level, sanitizer presets, GLib API pin.
add_library(quorvale_options INTERFACE)
add_library(quorvale::options ALIAS quorvale_options)

target_compile_features(quorvale_options INTERFACE cxx_std_20)
target_compile_definitions(quorvale_options INTERFACE
  # Use nothing newer than Debian 12's GLib, and get warnings for anything deprecated there.
  GLIB_VERSION_MIN_REQUIRED=GLIB_VERSION_2_74
  GLIB_VERSION_MAX_ALLOWED=GLIB_VERSION_2_74
  QUORVALE_VERSION="${PROJECT_VERSION}")

set(QUORVALE_SANITIZER "" CACHE STRING "Sanitizer build: empty, address (ASan+UBSan) or thread (TSan)")
if(QUORVALE_SANITIZER STREQUAL "address")
  target_compile_options(quorvale_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(quorvale_options INTERFACE -fsanitize=address,undefined)
elseif(QUORVALE_SANITIZER STREQUAL "thread")
  target_compile_options(quorvale_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(quorvale_options INTERFACE -fsanitize=thread)
elseif(NOT QUORVALE_SANITIZER STREQUAL "")
  message(FATAL_ERROR "QUORVALE_SANITIZER must be empty, address or thread")
endif()

# Helper: every library folder calls this to get a static library with an alias and the shared
# policy linked privately.
function(quorvale_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_library(quorvale_${name} STATIC ${ARG_SOURCES})
  add_library(quorvale::${name} ALIAS quorvale_${name})
  target_link_libraries(quorvale_${name} PRIVATE quorvale::warnings)
  target_link_libraries(quorvale_${name} PUBLIC quorvale::options)
  # Headers are included by their path below src/, e.g. "model/FileEntry.h".
  target_include_directories(quorvale_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  set_target_properties(quorvale_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()
