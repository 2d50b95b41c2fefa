# Compiles message_types_probe.cpp with each PROBE value: 0 must compile, the
# others must fail with the expected complaint (so a probe that breaks for an
# unrelated reason is noticed). -D CXX, SRC, ROOT.
set(expect
  "1|no matching function"
  "2|carries a payload"
  "3|cannot (convert|initialize)"
  "4|different payloads"
  "5|incomplete type|undefined template"
  "6|not streamed"
  "7|no matching function"
  "8|conversion from|no viable conversion"
  "9|no matching function"
  "10|no matching (constructor|function)"
  "11|has no member named|no member named")

function(probe value out_rc out_err)
  execute_process(
    COMMAND ${CXX} -std=c++20 -fsyntax-only -I${ROOT} -DPROBE=${value} ${SRC}
    RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE err)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_err} "${err}" PARENT_SCOPE)
endfunction()

probe(0 rc err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the correctly typed probe does not compile:\n${err}")
endif()
foreach(e IN LISTS expect)
  string(FIND "${e}" "|" bar)
  string(SUBSTRING "${e}" 0 ${bar} value)
  math(EXPR rest "${bar} + 1")
  string(SUBSTRING "${e}" ${rest} -1 pattern)
  probe(${value} rc err)
  if(rc EQUAL 0)
    message(FATAL_ERROR "probe ${value} compiled, but its payload type is wrong")
  endif()
  if(NOT err MATCHES "${pattern}")
    message(FATAL_ERROR "probe ${value} failed for another reason than '${pattern}':\n${err}")
  endif()
endforeach()
message(STATUS "every wrongly typed probe was rejected")
