/* Linked into every program of a sanitizer build (KESTROW_SANITIZE).
 *
 * LeakSanitizer looks for leaks once the process ends, after libraries loaded
 * at run time have been closed: libglvnd closes Mesa's GL driver at exit, and
 * Qt unloads some of its plugins. What such a library still held through its
 * own globals is then reported as leaked, with frames in "<unknown module>"
 * that no suppression can name. Those libraries, and only those, are left
 * loaded here: their globals stay in place and a leak inside one of them is
 * named after it. Every other library closes as it would without the
 * sanitizers, so that a use of one after it was unloaded (the project's own
 * plugins, a library the program opens itself) still faults under them. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <string.h>

/* Where the libraries that stay loaded live (Debian 12's layout): Mesa's
 * GLX and EGL vendor libraries of libglvnd and the DRI drivers they open,
 * and the plugins and QML modules of the installed Qt. */
static int stays_loaded(const char *path)
{
    static const char *const folders[] = {"/dri/", "/qt5/plugins/", "/qt5/qml/"};
    static const char *const names[] = {"libGLX_mesa.so", "libEGL_mesa.so"};
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    size_t i;
    for (i = 0; i < sizeof folders / sizeof folders[0]; ++i) {
        if (strstr(path, folders[i]) != NULL) {
            return 1;
        }
    }
    for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
        if (strncmp(name, names[i], strlen(names[i])) == 0) {
            return 1;
        }
    }
    return 0;
}

int dlclose(void *handle);

int dlclose(void *handle)
{
    /* The dlclose this one stands in front of (the sanitizer runtime's or
     * the C library's). Looked up again by a thread that races the first:
     * each finds the same. */
    static int (*next)(void *);
    int (*close_next)(void *) = __atomic_load_n(&next, __ATOMIC_ACQUIRE);
    struct link_map *map = NULL;
    if (close_next == NULL) {
        close_next = (int (*)(void *))dlsym(RTLD_NEXT, "dlclose");
        if (close_next == NULL) {
            return 0;
        }
        __atomic_store_n(&next, close_next, __ATOMIC_RELEASE);
    }
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != NULL && map->l_name != NULL &&
        stays_loaded(map->l_name)) {
        return 0;
    }
    return close_next(handle);
}
