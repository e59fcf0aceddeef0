// Sets up the installer log exactly as the program does at start, and
// nothing else.

#include "backend/logger/logger.hpp"

int main() {
  zovra::log::setUpOrExit();
  return 0;
}
