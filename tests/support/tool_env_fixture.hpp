// A provisioning environment for tests: tool and system folders in a
// temporary tree, a stand-in GitHub over loopback HTTPS, and a runtime.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/runtime.hpp"
#include "support/archive_builder.hpp"
#include "support/async_test.hpp"
#include "support/github_fixture.hpp"
#include "support/temp_home.hpp"
#include "tools/provisioning.hpp"

namespace lk::test {

class ToolEnvTest : public ::testing::Test {
 protected:
  Runtime rt{2, 4};
  GithubFixture gh;
  TempDir tmp;
  ToolEnv env;
  fs::path tools, brew, local;

  void SetUp() override {
    tools = tmp.path() / "tools";
    brew = tmp.path() / "brew";
    local = tmp.path() / "local";
    fs::create_directories(brew);
    fs::create_directories(local);
    fs::create_directories(tmp.path() / "cwd");
    env.roots.tool_dir = tools;
    env.roots.system_dirs = {brew, local};
    env.roots.search_path = "";  // a bare name finds nothing
    env.platform = &linux_x86_64_tool_platform();
    env.github_api = gh.api_base();
    env.github_web = gh.web_base();
    env.http.pool = &rt.blocking_pool();
    env.http.ca_file = gh.ca_file();
    env.install_dir = tmp.path() / "cwd";
  }

  template <class F>
  auto run(F make) {
    return run_sync(rt, make, std::chrono::seconds(60));
  }

  // An executable file with `text` as its content.
  static void put_program(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    write_text(p, text);
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
};

}  // namespace lk::test
