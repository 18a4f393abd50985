# Runs the text checker on a faulty fixture: it must fail, naming the
# language and the key of the fault.
execute_process(COMMAND ${CHECKER} ${FOLDER} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the checker passed a faulty table")
endif()
if(NOT out MATCHES ": ${LANG}: key ${KEY}: ")
  message(FATAL_ERROR "the checker did not name ${LANG} and ${KEY}")
endif()
