# Fails when the disassembly of FILES holds a fused multiply-add: results are
# defined with every product rounded, so a contracted a·b + c changes bits.
#   cmake -DOBJDUMP=... -DFILES=a.o;b.a -P check_no_fma.cmake
foreach(file IN LISTS FILES)
  execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${file}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${file}: ${errors}")
  endif()
  # A listing without a single multiplication means nothing was disassembled.
  if(NOT listing MATCHES "mul[sp]d")
    message(FATAL_ERROR "no floating-point code found in ${file}")
  endif()
  if(listing MATCHES "[ \t]v?fn?m(add|sub)[a-z0-9]*[ \t]")
    string(REGEX MATCHALL "[^\n]*[ \t]v?fn?m(add|sub)[a-z0-9]*[ \t][^\n]*" hits "${listing}")
    list(LENGTH hits count)
    list(SUBLIST hits 0 5 shown)
    list(JOIN shown "\n" shown)
    message(FATAL_ERROR "${count} fused multiply-add instructions in ${file}, e.g.\n${shown}")
  endif()
endforeach()
