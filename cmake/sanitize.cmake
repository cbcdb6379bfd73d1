# The sanitizer build (scripts/test.sh --sanitize, in build-sanitize/):
# AddressSanitizer and UndefinedBehaviorSanitizer over everything, with any
# undefined behaviour ending the run like a memory error does.
include_guard(GLOBAL)

option(KELBAR_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KELBAR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # This tree exists to find faults, not to be fast: -O1 finds what -O2 does
  # (the instrumentation sees the same accesses) in about half the compile
  # time, and line tables (-g1) are all a report's stack needs. Given after
  # the build type's -O2 -g, so they win; the test code keeps its -O0.
  add_compile_options(-O1 -g1)
endif()
