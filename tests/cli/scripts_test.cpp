// Every script of tests/scripts run by `drift run`, its output compared with the expected
// files beside it (see tests/scripts/README.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "audio_fixture.h"
#include "run_drift.h"

namespace fs = std::filesystem;

namespace {

const fs::path kScripts = fs::path(MELODRIFT_TEST_DATA) / "scripts";

std::vector<std::string> ScriptNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(kScripts, ec))
    if (e.path().extension() == ".drift") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool ReadIfExists(const fs::path& p, std::string& out) {
  if (!fs::exists(p)) return false;
  out = ReadFileBytes(p.string());
  return true;
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// The {MUSIC} folder, generated once for all scripts.
const std::string& MusicFolder() {
  static std::unique_ptr<TempDir> dir;
  static std::string path;
  if (!dir) {
    dir = std::make_unique<TempDir>();
    path = dir->path() + "/music";
    fs::create_directories(path + "/sub");
    for (const char* f : {"/a.mp3", "/b.mp3", "/sub/c.mp3"})
      if (!MakeMp3(path + f, 0.3)) ADD_FAILURE() << "cannot generate " << path + f;
    dir->Write("music/notes.txt", "not audio\n");
  }
  return path;
}

class DriftRun : public ::testing::TestWithParam<std::string> {};

// Runs the script and compares what it prints with the expected files.
void CheckScript(const std::string& name) {
  setenv("MELODRIFT_AUDIO_SINK", "fakesink sync=true", 0);
  std::string script, out, in, err;
  ASSERT_TRUE(ReadIfExists(kScripts / (name + ".drift"), script));
  ASSERT_TRUE(ReadIfExists(kScripts / (name + ".out"), out)) << name << ".out is missing";
  ReadIfExists(kScripts / (name + ".in"), in);
  const bool checkErr = ReadIfExists(kScripts / (name + ".err"), err);

  const bool usesMusic = (script + out + in + err).find("{MUSIC}") != std::string::npos;
  const std::string music = usesMusic ? MusicFolder() : std::string();
  TempDir work;
  for (std::string* s : {&script, &out, &in, &err}) ReplaceAll(*s, "{MUSIC}", music);
  const std::string file = work.Write(name + ".drift", script);

  const DriftResult r = RunDrift({"run", file}, in);
  EXPECT_EQ(r.out, out) << "standard error:\n" << r.err;
  if (checkErr) {
    std::string gotErr = r.err;
    ReplaceAll(gotErr, file, name + ".drift");
    EXPECT_EQ(gotErr, err);
  }
  const bool success = out.size() >= 22 && out.compare(out.size() - 22, 22, "Successfully executed\n") == 0;
  EXPECT_EQ(r.status, success ? 0 : 1);
}

TEST_P(DriftRun, PrintsTheExpectedLines) { CheckScript(GetParam()); }

// The same script with every instruction run by the executor's general routines: the typed
// handlers must never change what a script prints, which error it ends with, or where.
TEST_P(DriftRun, PrintsTheSameWithGeneralRoutinesOnly) {
  setenv("MELODRIFT_GENERAL_ONLY", "1", 1);
  CheckScript(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Scripts, DriftRun, ::testing::ValuesIn(ScriptNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
