/*
 * Defines the shared shell variables; ShellInitialize resets them and reseeds from the clock, and
 * ShellFinalize empties them.
 */
#include "ShellState.h"

#include <cfenv>
#include <chrono>

std::vector<std::u16string> fichiers;
std::u16string fichier;
std::u16string pwd;
bool arret = false;
uint32_t RandSeed = 0;

void Randomize() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ticks = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  // XOR folds the upper 32 bits of the nanosecond count into the lower ones before truncating.
  RandSeed = static_cast<uint32_t>(ticks ^ (ticks >> 32));
}

void ShellInitialize() {
  fedisableexcept(FE_ALL_EXCEPT);
  fichiers.clear();
  Randomize();
  fichier.clear();
  pwd.clear();
  arret = false;
}

void ShellFinalize() {
  fichiers = {};
  pwd.clear();
  fichier.clear();
}
