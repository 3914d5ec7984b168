// Entry of the window edition. The launch with the edition's factories comes with the
// application shell; until then the program only identifies itself.
#include <cstdio>

int main() {
  std::printf("Kestrova (Window) %s (%s)\n", KESTROVA_VERSION, KESTROVA_BUILD_NUMBER);
  return 0;
}
