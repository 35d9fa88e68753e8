#include <cstdio>

int main() {
  std::puts("klduploader " KLD_PROJECT_VERSION);
  return 0;
}
