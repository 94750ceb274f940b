# VEXA_SANITIZE builds every target of the project with a runtime checker:
#   address  AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer
#   thread   ThreadSanitizer
# Each goes in a build folder of its own (scripts/sanitizers.sh uses build-asan and build-tsan); the
# two cannot be combined in one binary. Undefined behaviour stops the program instead of printing
# and going on, so a test that hits it fails.
set(VEXA_SANITIZE "" CACHE STRING "Build with a sanitizer: address (with undefined) or thread")
set_property(CACHE VEXA_SANITIZE PROPERTY STRINGS "" address thread)

if(VEXA_SANITIZE STREQUAL "")
    return()
endif()
if(VEXA_FUZZ)
    message(FATAL_ERROR "VEXA_SANITIZE and VEXA_FUZZ do not go together: the fuzz build has its own")
endif()

if(VEXA_SANITIZE STREQUAL "address")
    set(vexa_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(VEXA_SANITIZE STREQUAL "thread")
    set(vexa_sanitizer_flags -fsanitize=thread)
else()
    message(FATAL_ERROR "VEXA_SANITIZE must be address or thread, not '${VEXA_SANITIZE}'")
endif()
# Frame pointers keep the reports' stacks whole and cheap to take.
add_compile_options(${vexa_sanitizer_flags} -fno-omit-frame-pointer)
# GCC's maybe-uninitialized analysis sees the sanitizers' instrumentation and warns about values that
# are initialised (std::optional<QString> members, for one); the normal build keeps the warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
endif()
add_link_options(${vexa_sanitizer_flags})
