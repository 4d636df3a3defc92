# The stand-in Kraken decoder, built as a real shared library named like the real one. The tests and
# the whole-process benchmarks both start programs that load it, so either tree may define it first.
if(NOT TARGET stored_kraken_decoder)
    add_library(stored_kraken_decoder SHARED ${CMAKE_SOURCE_DIR}/tests/support/stored_kraken_decoder.c)
    target_compile_options(stored_kraken_decoder PRIVATE -Wall -Wextra -Werror -fvisibility=hidden)
    set_target_properties(stored_kraken_decoder PROPERTIES
        OUTPUT_NAME ooz
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/standin)
    # The sanitizer runtime is not needed in a library dlopen'ed by tests and by the bundle.
    if(TARVELLE_SANITIZE)
        target_compile_options(stored_kraken_decoder PRIVATE -fno-sanitize=all)
        target_link_options(stored_kraken_decoder PRIVATE -fno-sanitize=all)
    endif()
endif()
