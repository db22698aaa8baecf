if(DERIDO_SANITIZE_ADDRESS AND DERIDO_SANITIZE_THREAD)
    message(FATAL_ERROR "The address and thread sanitizers cannot be combined")
endif()

if(DERIDO_SANITIZE_ADDRESS)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

if(DERIDO_SANITIZE_THREAD)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
