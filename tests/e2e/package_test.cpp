// The Debian package, made from this build tree as a user makes it
// (cpack -G DEB): what it declares it needs, what it installs, and a whole
// session run by the binary it carries, unpacked into a private root.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/session_helpers.h"
#include "support/sshd.h"
#include "support/subprocess.h"
#include "support/worker_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string field(const std::string& deb, const std::string& name) {
  std::string value = run_checked({"/usr/bin/dpkg-deb", "--field", deb, name});
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

TEST(DebianPackage, CarriesAWorkerThatRunsAWholeSession) {
  TempDir dir;
  // cpack stages a whole install: on a loaded machine that takes minutes.
  const auto packed =
      run_command({"/usr/bin/cpack", "-G", "DEB", "--config", BUILD_DIR "/CPackConfig.cmake", "-B", dir / "out"}, {},
                  hang_bound(std::chrono::minutes(10)));
  ASSERT_EQ(packed.status, 0) << packed.output;
  std::string deb;
  for (const auto& entry : fs::directory_iterator(dir / "out"))
    if (entry.path().extension() == ".deb") deb = entry.path().string();
  ASSERT_FALSE(deb.empty()) << "cpack made no .deb";

  EXPECT_EQ(field(deb, "Package"), "ssh-shell-worker");
  // Only the libssh release the worker's gate accepts will do.
  const std::string depends = field(deb, "Depends");
  EXPECT_NE(depends.find("libssh-4 (>= 0.10.6)"), std::string::npos) << depends;
  EXPECT_NE(depends.find("libssh-4 (<< 0.10.7)"), std::string::npos) << depends;
  EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
  const std::string installed = run_checked({"/usr/bin/dpkg-query", "-W", "-f=${Version}", "libssh-4"});
  EXPECT_EQ(run_command({"/usr/bin/dpkg", "--compare-versions", installed, "ge", "0.10.6"}).status, 0) << installed;
  EXPECT_EQ(run_command({"/usr/bin/dpkg", "--compare-versions", installed, "lt", "0.10.7"}).status, 0) << installed;

  const std::string root = dir / "root";
  run_checked({"/usr/bin/dpkg-deb", "-x", deb, root});
  EXPECT_EQ(read_file(root + "/usr/share/doc/ssh-shell-worker/README.md"), read_file(SOURCE_DIR "/README.md"));
  const std::string binary = root + "/usr/bin/ssh-shell-worker";
  ASSERT_TRUE(fs::exists(binary));

  Sshd server(SshdConfig{{"ed25519"}, {}});
  WorkerProcess worker({}, {}, binary);
  open_shell(worker, server, dir / "known_hosts");
  ASSERT_EQ(worker.request({{"action", "settimeout"}, {"seconds", 5}})["ok"], true);
  const std::string line = "echo packaged-$((6*7))\r";
  EXPECT_EQ(worker.request({{"action", "send"}, {"data", line}}), json({{"ok", true}, {"sent", line.size()}}));
  recv_until(worker, "packaged-42");
  EXPECT_EQ(worker.request({{"action", "close"}}), json({{"ok", true}}));
  EXPECT_EQ(worker.wait_exit(), 0);
  EXPECT_EQ(worker.read_stderr(), "");

  // The Python client, where Debian's python3 looks, driving the packaged worker.
  const std::string modules = root + "/usr/lib/python3/dist-packages";
  for (const auto& entry : fs::directory_iterator(SOURCE_DIR "/clients/python/ssh_shell_worker")) {
    if (entry.path().extension() != ".py") continue;
    EXPECT_EQ(read_file(modules + "/ssh_shell_worker/" + entry.path().filename().string()),
              read_file(entry.path().string()))
        << entry.path();
  }
  const auto client =
      run_command({"/usr/bin/env", "PYTHONDONTWRITEBYTECODE=1", "PYTHONPATH=" + modules, "/usr/bin/python3", "-c",
                   "import sys, ssh_shell_worker as s\n"
                   "w = s.Worker(sys.argv[1]); w.close()\n"
                   "print(s.__file__, w.returncode)",
                   binary});
  EXPECT_EQ(client.output, modules + "/ssh_shell_worker/__init__.py 0\n");
}

}  // namespace
