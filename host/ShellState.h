// State the desktop shell shares with the host functions scripts call. It lives for the whole
// process; everything runs on the one UI thread, so nothing here is locked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Paths collected by the script's listFiles, in order; the file-list window shows them.
extern std::vector<std::u16string> fichiers;
// Full path of the script file last opened or saved; empty for a script never opened or saved.
extern std::u16string fichier;
// Working folder set by the script's setPwd.
extern std::u16string pwd;
// Stop request, set by "STOP !" and by closing the main window; read by playback.
extern bool arret;

// State of the process's pseudo-random generator (the draws belong to the host library).
extern uint32_t RandSeed;
// Seeds RandSeed from the clock.
void Randomize();

// Start-up: masks every floating-point exception for the process (division by zero, overflow
// and invalid operations give infinities and NaN), empties the shared state and seeds the
// generator. Call once, before the windows are created.
void ShellInitialize();
// Shutdown: empties fichiers, pwd and fichier.
void ShellFinalize();
