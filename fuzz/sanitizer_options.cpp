// The sanitizer options of every fuzz target, wherever it runs (the corpus replay
// under CTest, scripts/fuzz, by hand): the leak check on, and a null from the
// sanitizer heap for an impossible size, as the system heap gives, since the pool
// reports exactly that. Options in the environment still take precedence.
extern "C" __attribute__((used, visibility("default"))) const char *__asan_default_options()
{
    return "detect_leaks=1:allocator_may_return_null=1";
}

extern "C" __attribute__((used, visibility("default"))) const char *__ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}
