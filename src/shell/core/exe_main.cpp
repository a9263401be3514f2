// The orvo executable: everything happens in the start routine.
#include "shell/core/start.hpp"

int main() {
  orvo::core::run();
  return 0;
}
