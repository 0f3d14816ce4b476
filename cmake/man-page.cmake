# cmake -DSCDOC=<scdoc> -DGZIP=<gzip or empty> -DSOURCE=<page.scd> -DPAGE=<out/page.1> -P man-page.cmake
# Makes PAGE from its scdoc source, and PAGE.gz beside it when GZIP names gzip.
get_filename_component(folder ${PAGE} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${PAGE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${PAGE})
  message(FATAL_ERROR "scdoc failed on ${SOURCE}")
endif()
if(GZIP)
  # -n: no name or time stamp inside, so that the package is reproducible.
  execute_process(COMMAND ${GZIP} -9 -n -c ${PAGE} OUTPUT_FILE ${PAGE}.gz RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${PAGE}")
  endif()
endif()
