# Sanitizers as one named option: KYX_SANITIZE=address (AddressSanitizer with
# UndefinedBehaviorSanitizer) or KYX_SANITIZE=thread (ThreadSanitizer).
set(KYX_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
set_property(CACHE KYX_SANITIZE PROPERTY STRINGS "" address thread)

if(KYX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(KYX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KYX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KYX_SANITIZE must be empty, address or thread, not '${KYX_SANITIZE}'")
endif()
