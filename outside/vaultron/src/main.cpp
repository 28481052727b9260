#include "server.h"

#include <cstdio>

int main(int argc, char** argv)
{
    vaultron::Options options;
    if (!vaultron::ParseArguments(argc, argv, &options)) {
        std::fprintf(stderr, "usage: Vaultron <user> TimeRecord|NoTimeRecord\n");
        return 2;
    }
    return vaultron::Serve(options);
}
