#include "filter/filter.h"
int main() { return 0; }
