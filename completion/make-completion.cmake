# Writes the bash completion of a tool from its option table and completion.bash.in:
# cmake -DPROGRAM=path/to/tool -DOUTPUT=file -P make-completion.cmake
execute_process(COMMAND ${PROGRAM} --list-options OUTPUT_VARIABLE LISTING
                COMMAND_ERROR_IS_FATAL ANY)
string(STRIP "${LISTING}" LISTING)
get_filename_component(TOOL ${PROGRAM} NAME)
string(MAKE_C_IDENTIFIER ${TOOL} FUNCTION)
configure_file(${CMAKE_CURRENT_LIST_DIR}/completion.bash.in ${OUTPUT} @ONLY)
