// Tests ask the heap for blocks it cannot give; under the sanitizers that must come back
// as a null pointer, as it does without them.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
