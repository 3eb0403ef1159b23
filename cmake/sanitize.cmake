# AddressSanitizer and UndefinedBehaviorSanitizer over everything built here
# (.ci/run builds the tools, their tests and the fuzz driver so, in build-sanitize).
# Qt, DjVuLibre, libtiff and Tesseract stay as Debian built them: a bad access
# they make through our buffers is still caught, their own insides are not.
option(DIZEVU_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
set(DIZEVU_SANITIZER_ENV "")
if(DIZEVU_SANITIZE)
  # float-cast-overflow is not part of GCC's "undefined": a scale factor turned
  # into a size is exactly where it bites.
  set(sanitizers address,undefined,float-cast-overflow)
  add_compile_options(-fsanitize=${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${sanitizers})
  # For the tests and every tool they start:
  #  abort_on_error: a report ends the process with SIGABRT, never with exit code 1,
  #    which the tools use for a refused input and a test might take for one;
  #  allocator_may_return_null: a huge allocation fails as malloc's would, and the
  #    code under test must cope with that, as it must outside this build;
  #  detect_leaks with the committed suppressions: see the file for each entry.
  set(DIZEVU_SANITIZER_ENV
    "ASAN_OPTIONS=abort_on_error=1:allocator_may_return_null=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1"
    "UBSAN_OPTIONS=abort_on_error=1:print_stacktrace=1:halt_on_error=1"
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/fuzz/lsan.supp:print_suppressions=0")
endif()

# A test that runs in the sanitizer build too: labelled so, its executable built by
# the sanitize_checks target (which .ci/run builds in build-sanitize).
#   dizevu_sanitize_test(test [target])   target defaults to the test's name
function(dizevu_sanitize_test test)
  set(target ${test})
  if(ARGC GREATER 1)
    set(target ${ARGV1})
  endif()
  set_property(TEST ${test} APPEND PROPERTY LABELS sanitize)
  set_property(GLOBAL APPEND PROPERTY DIZEVU_SANITIZE_TARGETS ${target})
endfunction()

function(dizevu_add_sanitize_checks)
  get_property(targets GLOBAL PROPERTY DIZEVU_SANITIZE_TARGETS)
  list(REMOVE_DUPLICATES targets)
  add_custom_target(sanitize_checks)
  add_dependencies(sanitize_checks ${targets})
endfunction()
