/*
 * Hands the command line to DornickMain and returns its result as exit status.
 */
#include "products/pondrel/install/msi/linux_install/dornick.h"

int main(int argc, char** argv) { return DornickMain(argc, argv); }
