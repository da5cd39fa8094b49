/*
 * Hands the command line to zentrixMain() and returns its exit code.
 */
#include "app/ZentrixMain.h"

int main(int argc, char **argv)
{
    return zentrixMain(argc, argv);
}
