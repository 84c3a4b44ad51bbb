// A stand-in program for the updater tests: started plainly it appends "started <argv[0]>" to the file
// named by PL_UPDATE_PROBE_FILE; "hold FILE" keeps it running until FILE exists (at most 30 s).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
        for (int i = 0; i < 600 && access(argv[2], F_OK) != 0; ++i)
            usleep(50000);
        return 0;
    }
    if (const char *file = std::getenv("PL_UPDATE_PROBE_FILE")) {
        if (FILE *out = std::fopen(file, "a")) {
            std::fprintf(out, "started %s\n", argv[0]);
            std::fclose(out);
        }
    }
    return 0;
}
