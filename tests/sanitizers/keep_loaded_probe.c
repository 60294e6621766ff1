/* A library a program opens itself: closing it must unload it. */
int keep_loaded_probe(void);

int keep_loaded_probe(void)
{
    return 1;
}
