// The running graph table: registration follows Register and the started state.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "graph/DSGraphProperty.h"
#include "tests/common/CoreSupport.h"
#include "tests/graph/GraphTestOwner.h"

namespace {

// Graph dumps go to a folder of this program; GStreamer reads the setting when it starts,
// so it is made before main.
struct TDumpDir {
  std::string Path = (std::filesystem::temp_directory_path() /
                      ("bandstop-graph-dot-" + std::to_string(QCoreApplication::applicationPid())))
                         .string();
  TDumpDir() {
    std::filesystem::create_directories(Path);
    testsupport::SetEnv("GST_DEBUG_DUMP_DOT_DIR", Path.c_str());
  }
  ~TDumpDir() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
} const Dump;
const std::string& DumpDir = Dump.Path;

bool Listed(const std::string& name) {
  auto names = TDSRunningGraphs::Names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(GraphTable, EntryNameShowsGraphAndProcessInUpperHex) {
  std::string name = TDSRunningGraphs::EntryName(reinterpret_cast<const void*>(0xABCDEF12));
  char pid[16];
  std::snprintf(pid, sizeof pid, "%08llX", static_cast<unsigned long long>(QCoreApplication::applicationPid()));
  EXPECT_EQ(name, std::string("FilterGraph ABCDEF12 pid ") + pid);
  EXPECT_EQ(TDSRunningGraphs::EntryName(nullptr), std::string("FilterGraph 00000000 pid ") + pid);
}

TEST(GraphTable, RegisterSwitchedWhileStartedTakesEffectAtOnce) {
  TGraphTestOwner owner;
  auto& g = owner.Graph;
  ASSERT_TRUE(g.CreateGraph());
  const std::string name = TDSRunningGraphs::EntryName(g.GraphBuilder()->Pipeline());
  g.GraphStarted();
  EXPECT_FALSE(Listed(name));  // Register is False by default
  g.SetRegister(true);
  ASSERT_TRUE(Listed(name));
  EXPECT_EQ(TDSRunningGraphs::Find(name).Get(), g.GraphBuilder()->Pipeline());
  g.SetRegister(false);
  EXPECT_FALSE(Listed(name));
  g.GraphStopped();  // Register is False now: nothing more to revoke
  EXPECT_FALSE(Listed(name));
  g.SetRegister(true);  // not started: nothing registered yet
  EXPECT_FALSE(Listed(name));
}

TEST(GraphTable, StartedGraphStaysListedUntilStopped) {
  TGraphTestOwner owner;
  auto& g = owner.Graph;
  g.SetRegister(true);
  ASSERT_TRUE(g.CreateGraph());
  const std::string name = TDSRunningGraphs::EntryName(g.GraphBuilder()->Pipeline());
  g.GraphStarted();
  g.GraphStarted();  // a second start registers nothing more
  auto names = TDSRunningGraphs::Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), name), 1);
  EXPECT_NE(g.RotCookie(), 0u);
  EXPECT_TRUE(std::filesystem::exists(DumpDir + "/" + name + ".dot"));
  // The table keeps the graph alive while it is listed, even after the holder let go.
  g.ReleaseGraph();
  EXPECT_TRUE(TDSRunningGraphs::Find(name));
  g.GraphStopped();
  EXPECT_FALSE(Listed(name));
  EXPECT_FALSE(g.Started());
}

TEST(GraphTable, RevokeOfUnknownCookieFails) {
  EXPECT_FALSE(TDSRunningGraphs::Revoke(0));
  EXPECT_FALSE(TDSRunningGraphs::Revoke(0xFFFFFFF0u));
}

}  // namespace
