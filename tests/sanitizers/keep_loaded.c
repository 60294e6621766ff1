/* Linked into every program of a sanitizer build (KESTROW_SANITIZE).
 *
 * LeakSanitizer looks for leaks once the process ends, after libraries loaded
 * at run time have been closed: libglvnd closes Mesa's GL driver at exit, and
 * Qt unloads some of its plugins. What such a library still held through its
 * own globals is then reported as leaked, with frames in "<unknown module>"
 * that no suppression can name. Closing a library is never needed for a test's
 * result, so in these builds it is left loaded: its globals stay in place and
 * a leak inside it is named after it. */
int dlclose(void *handle);

int dlclose(void *handle)
{
    (void)handle;
    return 0;
}
