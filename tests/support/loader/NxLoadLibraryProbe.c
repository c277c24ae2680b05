/* Loads libNxInstallMgr.so the way a host loads a plug-in library: with
   dlopen, into a process that links neither the library nor the platform,
   and calls one of its entry points. Exit 0 when both worked; otherwise the
   step that failed is printed on standard error with the loader's text.
   The path of the library comes from the build (NX_INSTALLMGR_LIB) unless
   the first argument names another. Loading alone must start no thread: the
   process's threads are counted before and after the load. */
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int (*PasswordFunction)(const char* input, char** output, char* errorText);

/* The process's threads, as /proc lists them; -1 when it cannot be read. */
static int threadCount(void)
{
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == NULL)
        return -1;
    int count = 0;
    for (struct dirent* entry; (entry = readdir(tasks)) != NULL;)
        if (entry->d_name[0] != '.')
            ++count;
    closedir(tasks);
    return count;
}

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : NX_INSTALLMGR_LIB;
    const int threadsBefore = threadCount();
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
        return 1;
    }
    const int threadsAfter = threadCount();
    if (threadsBefore < 1 || threadsAfter != threadsBefore) {
        fprintf(stderr, "threads: %d before loading, %d after\n", threadsBefore, threadsAfter);
        return 5;
    }
    /* An entry point that needs nothing set up: a missing input is refused
       with a fixed text before the domain key is looked for. */
    PasswordFunction encrypt = (PasswordFunction)dlsym(library, "NXEncryptPassword");
    if (encrypt == NULL) {
        fprintf(stderr, "dlsym NXEncryptPassword: %s\n", dlerror());
        return 2;
    }
    char* output = NULL;
    char errorText[1024] = "";
    const int rc = encrypt(NULL, &output, errorText);
    if (rc != -1 || output != NULL || strcmp(errorText, "Invalid arguments passed.") != 0) {
        fprintf(stderr, "NXEncryptPassword(NULL): %d, \"%s\"\n", rc, errorText);
        return 3;
    }
    if (dlclose(library) != 0) {
        fprintf(stderr, "dlclose: %s\n", dlerror());
        return 4;
    }
    printf("loaded %s and called NXEncryptPassword\n", path);
    return 0;
}
