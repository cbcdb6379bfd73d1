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
# Larger batches compile faster from clean (the shared template code is
# compiled once per batch); smaller ones recompile less after an edit, since
# a change to one file recompiles its whole batch.
set(KELBAR_UNITY_BATCH_SIZE 16 CACHE STRING "Most source files in one unity batch")

# A batch is one translation unit, so names at file scope (anonymous
# namespaces included) must differ between the files of a target. A file
# that cannot share a batch is marked SKIP_UNITY_BUILD_INCLUSION, before this
# is called, and compiled on its own.
#
# The files are spread evenly over as few batches as the size allows (50
# files in batches of at most 16 make four batches of 13, not three of 16
# and one of 2), so no batch pays the shared cost for a handful of files.
function(kelbar_unity_build target)
  if(NOT KELBAR_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(count 0)
  foreach(source IN LISTS sources)
    get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
    if(source MATCHES "\\.cpp$" AND NOT skip)
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  set(size ${KELBAR_UNITY_BATCH_SIZE})
  if(count GREATER 0 AND size GREATER 0)
    math(EXPR batches "(${count} + ${size} - 1) / ${size}")
    math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size})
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

# Jobs at once within the memory. Ninja starts as many jobs as there are
# cores (plus two), whatever each takes: one unity batch takes up to about
# 1.2 GB to compile, up to 1.8 GB with the sanitizers, so a small machine
# with many cores would swap or lose compilers to the out-of-memory killer.
# Compiles and links share one pool, as deep as the memory available at
# configure time holds jobs of that size (at least one); -j lowers it
# further, never raises it.
if(KELBAR_SANITIZE)
  set(_kelbar_job_mb_default 1800)
else()
  set(_kelbar_job_mb_default 1300)
endif()
set(KELBAR_JOB_MB ${_kelbar_job_mb_default} CACHE STRING
    "Memory one compile or link job may take, in MiB (sizes the job pool; 0: no pool)")
if(KELBAR_JOB_MB GREATER 0)
  set(_kelbar_available_mb "")
  if(EXISTS /proc/meminfo)
    file(STRINGS /proc/meminfo _kelbar_meminfo REGEX "^MemAvailable:")
    if(_kelbar_meminfo MATCHES "([0-9]+) kB")
      math(EXPR _kelbar_available_mb "${CMAKE_MATCH_1} / 1024")
    endif()
  endif()
  if(_kelbar_available_mb STREQUAL "")
    cmake_host_system_information(RESULT _kelbar_available_mb QUERY AVAILABLE_PHYSICAL_MEMORY)
  endif()
  math(EXPR _kelbar_jobs "${_kelbar_available_mb} / ${KELBAR_JOB_MB}")
  if(_kelbar_jobs LESS 1)
    set(_kelbar_jobs 1)
  endif()
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS kelbar_memory=${_kelbar_jobs})
  set(CMAKE_JOB_POOL_COMPILE kelbar_memory)
  set(CMAKE_JOB_POOL_LINK kelbar_memory)
  set(CMAKE_JOB_POOL_PRECOMPILE_HEADER kelbar_memory)
  message(STATUS "Jobs at once: at most ${_kelbar_jobs} (${_kelbar_available_mb} MiB available, "
                 "${KELBAR_JOB_MB} MiB each)")
endif()
