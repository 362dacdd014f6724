/* A host written in C and built without threads, as older engines are: it loads the
   plug-in at run time, so the library's needs (libpthread, libdl and the symbol
   versions it names) are met by the dynamic loader alone, with every symbol bound at
   once, and calls entry points with C linkage. Usage: c-host LIBRARY */
#include <dlfcn.h>
#include <stdio.h>

typedef void *(*EntryPoint)(void);
typedef int (*StringLength)(const char *str);

int main(int argc, char **argv)
{
    void *lib;
    EntryPoint entry;
    StringLength length;
    if (argc != 2)
        return 2;
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib)
    {
        fprintf(stderr, "c-host: %s\n", dlerror());
        return 1;
    }
    /* POSIX's way to take a function's address from dlsym in strict C. */
    *(void **)(&entry) = dlsym(lib, "QOVAGetOutputDescriptionEx");
    *(void **)(&length) = dlsym(lib, "QOVA_strlen");
    if (!entry || !length || !entry() || entry() != entry() || length("plug-in") != 7)
        return 3;
    if (dlclose(lib) != 0)
        return 4;
    printf("c-host: loaded, called and closed\n");
    return 0;
}
