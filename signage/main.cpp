/*
 * Hands the command line to client_main and exits with its result.
 */
#include "client.h"

int main(int argc, char **argv) { return signage::client_main(argc, argv); }
