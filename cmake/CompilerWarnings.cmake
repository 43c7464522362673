# Warnings are errors for our own code. Each flag earns its place:
add_library(quorvale_warnings INTERFACE)
add_library(quorvale::warnings ALIAS quorvale_warnings)
target_compile_options(quorvale_warnings INTERFACE
  -Wall               # the usual suspects
  -Wextra             # unused parameters, sign/enum mixing and friends
  -Wpedantic          # stay within ISO C++20
  -Werror             # a warning is a defect; do not let them pile up
  -Wshadow            # a shadowed member or local is almost always a mistake in callbacks
  -Wnon-virtual-dtor  # listener interfaces are deleted through base pointers
  -Wold-style-cast    # casts must say what they do
  -Woverloaded-virtual # a listener override with the wrong signature silently never runs
  -Wimplicit-fallthrough # switch over job kinds and enums must be explicit
  -Wno-error=restrict # GCC 12 at -O3 reports overlaps inside std::string that cannot happen (GCC bug 105329)
)

if(QUORVALE_SANITIZER)
  # Sanitizer instrumentation makes GCC 12 report "may be used uninitialized" and "writing into a
  # region of size 0" inside the standard library's own templates (std::regex, std::function moves,
  # inserting a range into an empty std::vector); still shown, no longer fatal there.
  target_compile_options(quorvale_warnings INTERFACE -Wno-error=maybe-uninitialized -Wno-error=stringop-overflow)
endif()
