// kmui-test-driver install|remove: puts the KMUI test driver beside this
// program into the prefix's driver folder with its service entry, or takes
// it out again, so that ORVEL.DLL in a program under test finds a board.
#include "test_driver_install.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "install") == 0) {
        if (win_test::installTestDriver())
            return 0;
        std::fprintf(stderr, "kmui-test-driver: could not install the test driver\n");
        return 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "remove") == 0)
        return win_test::removeTestDriver() ? 0 : 1;
    std::fprintf(stderr, "usage: kmui-test-driver install|remove\n");
    return 64;
}
