#include <cstdio>
#include <cstdlib>

#include "qnping.h"

void ping_usage() {
    std::printf("Usage:%s [<%s's address>]\n", "qnping", BOX_KIND);
    std::printf("\t\tEx) C>%s [0a0a0a0a0a0a0a0a0a0a]\n", "qnping");
    std::exit(1);
}
