# Build speed. The third-party headers (nlohmann/json, GoogleTest,
# cpp-httplib) cost most of the compile time: parsing them again in every
# file, then instantiating and optimising the same templates in every file.
# Each target that uses them parses them once (target_precompile_headers next
# to the target) and compiles its sources in batches (a unity build), so the
# shared template code is compiled once per batch rather than once per file.
#
# -DKELBAR_UNITY_BUILD=OFF and -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON build
# file by file, as a check that every file still compiles on its own.
include_guard(GLOBAL)

option(KELBAR_UNITY_BUILD "Compile the sources of each target in batches" ON)
# Larger batches compile faster from clean; smaller ones recompile less after
# an edit (a change to one file recompiles its whole batch).
set(KELBAR_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per unity batch")

# A batch is one translation unit, so names at file scope (anonymous
# namespaces included) must differ between the files of a target. A file
# that cannot share a batch is marked SKIP_UNITY_BUILD_INCLUSION and compiled
# on its own.
function(kelbar_unity_build target)
  if(KELBAR_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${KELBAR_UNITY_BATCH_SIZE})
  endif()
endfunction()

# The first of mold, lld and gold that the compiler driver accepts, for the
# targets linked after every edit (the test binary, the sandbox).
if(NOT DEFINED KELBAR_FAST_LINKER)
  include(CheckLinkerFlag)
  set(_fast_linker "")
  foreach(_ld mold lld gold)
    check_linker_flag(CXX -fuse-ld=${_ld} KELBAR_HAVE_LD_${_ld})
    if(KELBAR_HAVE_LD_${_ld})
      set(_fast_linker -fuse-ld=${_ld})
      break()
    endif()
  endforeach()
  set(KELBAR_FAST_LINKER "${_fast_linker}" CACHE STRING
      "Linker option for the test binary and the sandbox (empty: the default linker)")
endif()

function(kelbar_fast_link target)
  if(KELBAR_FAST_LINKER)
    target_link_options(${target} PRIVATE ${KELBAR_FAST_LINKER})
  endif()
endfunction()
