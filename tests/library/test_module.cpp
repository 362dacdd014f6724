// A shared module that nothing but the library tests loads, so that its loading and
// unloading can be watched.
extern "C" int qova_test_module_answer()
{
    return 42;
}
