#include "tests/support/TestSupport.h"

int main(int argc, char **argv) { return zxtest::runAllTests(argc, argv, true); }
