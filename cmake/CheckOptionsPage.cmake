# cmake -DVEK=path/to/vek -DPAGE=docs/options.md -P CheckOptionsPage.cmake:
# fails when PAGE is not what the option table makes of it.
execute_process(COMMAND ${VEK} help options --markdown OUTPUT_VARIABLE made
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${VEK} help options --markdown failed (${failed})")
endif()
file(READ ${PAGE} kept)
if(NOT made STREQUAL kept)
  message(FATAL_ERROR "${PAGE} differs from the option table (workflow/options/); "
                      "write it again with: vek help options --markdown > docs/options.md")
endif()
