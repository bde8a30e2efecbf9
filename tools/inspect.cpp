// Placeholder until the image reader lands.
#include <cstdio>
int main() { std::puts("inspect: not yet"); return 0; }
