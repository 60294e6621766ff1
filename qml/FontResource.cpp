// The application font's resource set (a binary resource file made at
// build time, see CMakeLists.txt), linked in as read-only bytes. The
// assembler copies the file, so the compiler never sees 16 MB of array
// text; ccache does not cache a file that includes another this way.
#ifndef KESTROW_FONT_RCC
#error "KESTROW_FONT_RCC names the font's resource file"
#endif

asm(".pushsection .rodata.kestrow_font_rcc,\"a\",@progbits\n"
    ".balign 16\n"
    ".globl kestrow_font_rcc\n"
    ".hidden kestrow_font_rcc\n"
    "kestrow_font_rcc:\n"
    ".incbin \"" KESTROW_FONT_RCC "\"\n"
    ".popsection\n");
