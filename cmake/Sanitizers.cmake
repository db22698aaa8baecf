if(DERIDO_SANITIZE_ADDRESS AND DERIDO_SANITIZE_THREAD)
    message(FATAL_ERROR "The address and thread sanitizers cannot be combined")
endif()

if(DERIDO_SANITIZE_ADDRESS)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    # The sanitizer's instrumentation makes GCC report maybe-uninitialized for values that are
    # set on every path (in std::regex and std::function here); its manual warns of exactly these.
    add_compile_options(-Wno-maybe-uninitialized)
    # The leak checker's record of dynamic TLS guesses the C library's block layout from the
    # block's address; a block that glibc 2.36 happens to place 16 bytes past a page boundary is
    # taken for the old layout, and the checker then crashes at exit reading a made-up range
    # (a known fault of the sanitizer runtime, seen here in tests that load a plug-in). Not
    # following __tls_get_addr avoids the guess; leaks are still found everywhere else.
    set(DERIDO_TEST_ENVIRONMENT "ASAN_OPTIONS=intercept_tls_get_addr=0")
endif()

if(DERIDO_SANITIZE_THREAD)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    # For every test and the processes it starts: what to ignore in the system libraries that are
    # not built with the sanitizer (the file gives each reason), and where reports go. A report
    # from a child process would otherwise go to the child's standard error, which most tests
    # capture or drop, and only change an exit status that nobody reads.
    set(DERIDO_SANITIZER_REPORTS "${PROJECT_BINARY_DIR}/sanitizer-reports")
    file(MAKE_DIRECTORY "${DERIDO_SANITIZER_REPORTS}")
    set(DERIDO_TEST_ENVIRONMENT "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan-suppressions.txt log_path=${DERIDO_SANITIZER_REPORTS}/tsan")
endif()
