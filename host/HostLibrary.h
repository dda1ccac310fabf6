// The host library: the constants and functions every script gets on top of the language's
// built-ins (folder picker, file listing into `fichiers`, shuffling, playback, dialogs, maths
// and string helpers). The script component's two compile-time events declare them:
//   script.OnCompImport = [](TPSScript&, TPSPascalCompiler& c) { RegisterHostConstants(c); };
//   script.OnCompile = [](TPSScript& s) { RegisterHostFunctions(s); };
// The functions reach the user through GetHostUI() and play through GetMediaPlayer().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TPSPascalCompiler;
class TPSScript;

// The 18 Integer constants (MB_*, ID*), in their fixed order.
void RegisterHostConstants(TPSPascalCompiler& compiler);
// The 47 functions, in their fixed order, each with its Pascal header; false when one of them
// could not be added (the compiler then holds a message saying which).
bool RegisterHostFunctions(TPSScript& script);
// Both at once, for a host that drives the compiler itself (drift compile).
void RegisterHostLibrary(TPSPascalCompiler& compiler);

// Header texts of the 47 functions, in registration order.
const std::vector<std::string>& HostFunctionHeaders();

// The native functions. Errors they do not handle themselves are thrown as exceptions, which
// the executor turns into run-time errors.
namespace hostlib {
int32_t myRandom(int32_t n);
void shuffle();
std::u16string getFile(int32_t i);
int32_t getFilesCount();
void play(const std::u16string& son);
void showFiles();
void MyShowMessage(const std::u16string& s);
void setPwd(const std::u16string& s);
std::u16string getPwd();
std::u16string getFolderPath();
std::u16string myInputBox(const std::u16string& windowTitle, const std::u16string& prompt,
                          const std::u16string& defaultMsg);
void listFiles(bool recursive, bool includeDirs, bool includeFiles, const std::u16string& path,
               const std::u16string& fileMask, bool addFiles);
double arcsinPS(double d);
double arccosPS(double d);
double arctanPS(double d);
double arctan2PS(double d, double d2);
double minPS(double d, double d2);
double maxPS(double d, double d2);
double powerPS(double d, double d2);
double sqrPS(double d);
std::u16string CopyPS(std::u16string_view S, int32_t Index, int32_t Count);
int32_t PosPS(std::u16string_view SubStr, std::u16string_view S);
std::u16string AnsiReplaceStrPS(std::u16string_view S, std::u16string_view OldPattern,
                                std::u16string_view NewPattern);
std::u16string AnsiLowerCasePS(std::u16string_view S);
std::u16string AnsiUpperCasePS(std::u16string_view S);
std::u16string TrimPS(std::u16string_view S);
std::u16string TrimLeftPS(std::u16string_view S);
std::u16string TrimRightPS(std::u16string_view S);
std::u16string LeftStrPS(std::u16string_view S, int32_t Count);
std::u16string RightStrPS(std::u16string_view S, int32_t Count);
bool AnsiContainsTextPS(std::u16string_view AText, std::u16string_view ASubText);
std::u16string MidStrPS(std::u16string_view S, int32_t Start, int32_t Count);
std::u16string ReverseStringPS(std::u16string_view S);
std::u16string DupeStringPS(std::u16string_view S, int32_t Count);
bool StartsTextPS(std::u16string_view ASubText, std::u16string_view AText);
bool EndsTextPS(std::u16string_view ASubText, std::u16string_view AText);
std::u16string IfThenStrPS(bool ACondition, std::u16string_view ATrue, std::u16string_view AFalse);
int32_t MessageBoxPS(const std::u16string& Text, const std::u16string& Caption, uint32_t Flags);
bool MessageBeepPS(uint32_t BeepType);
bool AnsiEndsStrPS(std::u16string_view ASubText, std::u16string_view AText);
bool AnsiEndsTextPS(std::u16string_view ASubText, std::u16string_view AText);
bool AnsiStartsStrPS(std::u16string_view ASubText, std::u16string_view AText);
bool AnsiStartsTextPS(std::u16string_view ASubText, std::u16string_view AText);
int32_t AnsiCompareTextPS(std::u16string_view S1, std::u16string_view S2);
int32_t CompareStrPS(std::u16string_view S1, std::u16string_view S2);
std::u16string LowerCasePS(std::u16string_view S);
std::u16string UpperCasePS(std::u16string_view S);

// One draw of the generator for range n (RandSeed, ShellState.h): 0 .. n-1, 0 for n <= 0.
uint32_t RandomDraw(uint32_t n);
// Whether `name` matches the mask (`*`, `?`, `[set]`, `[a-z]`, `[!set]`), ASCII letters
// compared without case. Throws std::invalid_argument for a malformed mask (unclosed `[`).
bool MatchesMask(std::u16string_view name, std::u16string_view mask);
// The paths listFiles would add; throws std::runtime_error on a missing path or bad mask.
std::vector<std::u16string> CollectFiles(bool recursive, bool includeDirs, bool includeFiles,
                                         const std::u16string& path, const std::u16string& fileMask);
}  // namespace hostlib
