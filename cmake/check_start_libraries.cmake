# Fails when the program (PROGRAM, read with READELF) would load at every start a library that
# only some runs need. Those are loaded when first needed (src/CMakeLists.txt); a call that
# reaches one directly, such as a libzip function missing from libzip_on_demand.cpp, would
# quietly link it back in.
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot read the libraries ${PROGRAM} needs")
endif()
string(REGEX MATCHALL "\\[(libzip|libcrypto|libgio|libgtk|libwebkit|libsoup|libcpp-httplib)[^]]*\\]"
       found "${dynamic}")
if(found)
  message(FATAL_ERROR "${PROGRAM} would load ${found} at every start")
endif()
