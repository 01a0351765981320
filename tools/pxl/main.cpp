// main.cpp - the pxl command-line tool (placeholder).
#include <cstdio>
int main() { std::puts("pxl: not built yet"); return 2; }
