/* Writes the arguments it was started with, one a line, into the file that
   KAV_ARGV_FILE names; the launcher tests read it back. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    const char* out = getenv("KAV_ARGV_FILE");
    if (!out) return 2;
    char partial[1024];
    snprintf(partial, sizeof partial, "%s.part", out);
    FILE* f = fopen(partial, "wb");
    if (!f) return 1;
    for (int i = 0; i < argc; ++i) fprintf(f, "%s\n", argv[i]);
    fclose(f);
    /* Appears whole or not at all, so the test never reads half a record. */
    return rename(partial, out) == 0 ? 0 : 1;
}
