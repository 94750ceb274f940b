/*
 * Hands the arguments to vexaInstaller::main and returns its exit status.
 */
#include "vexaInstaller.h"

int main(int argc, char **argv)
{
    return vexaInstaller::main(argc, argv);
}
