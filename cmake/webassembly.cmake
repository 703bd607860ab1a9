# A WebAssembly build with emscripten: the library, the tests that need no
# files, processes or threads, and the kernels' benchmark, run under node.

# SIMD is a property of the whole module: built with it, the module holds
# the SIMD kernel and runs only where the engine has WebAssembly SIMD.
option(QUODREL_WASM_SIMD "Build the WebAssembly module with 128-bit SIMD and its kernel" ON)
if(QUODREL_WASM_SIMD)
  add_compile_options(-msimd128)
  add_link_options(-msimd128)
endif()

# An optimised link runs the JavaScript through emscripten's optimiser,
# whose parser (acorn) Debian keeps among its node modules, found only on
# NODE_PATH.
set(quodrel_node_modules /usr/share/nodejs)
if(NOT DEFINED ENV{NODE_PATH} AND EXISTS ${quodrel_node_modules}/acorn)
  set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${quodrel_node_modules})
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${quodrel_node_modules})
endif()

# GoogleTest without threads: the module has none.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)

# A program run under node (CMAKE_CROSSCOMPILING_EMULATOR): its module
# inside its JavaScript, since node's fetch cannot load a file by its path,
# and memory that grows as the program asks for it.
function(quodrel_node_program target)
  target_link_options(${target} PRIVATE -sSINGLE_FILE -sALLOW_MEMORY_GROWTH)
endfunction()
