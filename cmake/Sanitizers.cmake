if(DERIDO_SANITIZE_ADDRESS AND DERIDO_SANITIZE_THREAD)
    message(FATAL_ERROR "The address and thread sanitizers cannot be combined")
endif()

if(DERIDO_SANITIZE_ADDRESS)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    # The sanitizer's instrumentation makes GCC report maybe-uninitialized for values that are
    # set on every path (in std::regex and std::function here); its manual warns of exactly these.
    add_compile_options(-Wno-maybe-uninitialized)
endif()

if(DERIDO_SANITIZE_THREAD)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    # For every test and the processes it starts: what to ignore in the system libraries that are
    # not built with the sanitizer (the file gives each reason).
    set(DERIDO_TEST_ENVIRONMENT "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan-suppressions.txt")
endif()
