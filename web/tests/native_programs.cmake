# Brings the native programs of the normal build in BUILD up to date,
# configuring it from SOURCE first where it is not configured yet: the
# page's tests compare the page with them.
#   cmake -DSOURCE=DIR -DBUILD=DIR -P native_programs.cmake
if(NOT EXISTS ${BUILD}/CMakeCache.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD} COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} -j4 --target quodrel unquodrel
                COMMAND_ERROR_IS_FATAL ANY)
