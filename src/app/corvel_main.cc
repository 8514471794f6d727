/*
 * Passes the arguments to RunMain and exits with its result.
 */
#include "app/driver.h"

int main(int argc, char** argv) { return corvel::RunMain(argc, argv); }
