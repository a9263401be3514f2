// The orvo executable: everything happens in the start routine.
#include "lib/start.hpp"

int main() {
  orvo::lib::run();
  return 0;
}
