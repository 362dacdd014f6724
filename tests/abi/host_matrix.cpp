// The host of host_matrix.c, compiled as C++.
#include "host_matrix.c"
