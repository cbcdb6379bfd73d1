# The sanitizer build (scripts/test.sh --sanitize, in build-sanitize/):
# AddressSanitizer and UndefinedBehaviorSanitizer over everything, with any
# undefined behaviour ending the run like a memory error does.
include_guard(GLOBAL)

option(KELBAR_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KELBAR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
