// Stands in for SketchUp: a process of that image name that stays until it is ended. It gives
// up by itself after a while, so that a failed test leaves nothing running for long.
#include <windows.h>

int main() {
  ::Sleep(120 * 1000);
  return 0;
}
