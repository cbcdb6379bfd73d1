# Build step (cmake -P): the shell completion files and the manual pages,
# written by the built programs. Inputs: KELBAR, SANDBOX (optional), OUT,
# GZIP. The programs run without colours and with an empty settings
# directory, so nothing of the builder's own settings shows.
set(ENV{NO_COLOR} 1)
set(ENV{KEL_CONFIG_DIR} ${OUT}/no-settings)
set(ENV{LC_ALL} C.UTF-8)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}): ${err}")
  endif()
endfunction()

run(${GZIP} -9nc ${OUT}/changelog OUTPUT_FILE ${OUT}/changelog.gz)

file(MAKE_DIRECTORY ${OUT}/completions)
run(${KELBAR} completion bash OUTPUT_FILE ${OUT}/completions/kelbar)
run(${KELBAR} completion zsh OUTPUT_FILE ${OUT}/completions/_kelbar)
run(${KELBAR} completion fish OUTPUT_FILE ${OUT}/completions/kelbar.fish)

# Pages of groups that no longer exist must not linger.
file(REMOVE_RECURSE ${OUT}/man)
set(extra "")
if(SANDBOX)
  run(${SANDBOX} --help OUTPUT_FILE ${OUT}/sandbox-help.txt)
  set(extra kelbar-sandbox ${OUT}/sandbox-help.txt)
endif()
run(${KELBAR} __man ${OUT}/man ${extra})
file(GLOB pages ${OUT}/man/*.1 ${OUT}/man/*.7)
# Compressed as Debian packages want them: best compression, no name or
# time stamp in the header, so the same page gives the same bytes.
foreach(page ${pages})
  run(${GZIP} -9nf ${page})
endforeach()
