// The updater against a loopback release host, with keys and signatures made
// by the minisign program for each run.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/runtime.hpp"
#include "update/updater.hpp"
#include "support/async_test.hpp"
#include "support/fixture_server.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// pub and sec are the files minisign writes. pub_base64 encodes the whole public key file, its
// comment line included, and not just the key line inside it.
struct KeyPair {
  fs::path pub, sec;
  std::string pub_base64;  // how the program is configured
};

// ASSERT_EQ returns only from this function, so a caller goes on after a failed command. A fatal
// failure during SetUp still keeps the test body from running. The command's output is thrown
// away, so the failure message shows the command itself.
void run_or_fail(const std::string& cmd) {
  ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
}

// Standard base64 with padding: three bytes are packed into 24 bits and cut into four 6-bit table
// indexes. "Man" is 0x4D616E, which gives 19, 22, 5, 46 and so "TWFu".
std::string base64_of(const std::string& bytes) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for strings of zero or one byte.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter for bytes from 0x80 up: a signed char would extend its sign over the higher
    // bits, and v >> 18 could then index past the 64 symbols.
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  // One byte left over fills one symbol and two bits of the next: "M" becomes "TQ==".
  if (i + 1 == bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    // Two bytes left over fill three symbols, the last with two zero bits at its end: "Ma" becomes
    // "TWE=".
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

// Tests share one flow: put a manifest and a release file on server_, build an Updater that points
// at them, then run check and install and look at target_. Two key pairs exist so that a valid
// signature by the wrong key can be told from a damaged one.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    own_ = make_keys("own");
    other_ = make_keys("other");
    release_ = "#!/bin/sh\necho the new Larkspur\n";
    write_text(dir_.path() / "release.bin", release_);
    // The program gets a folder of its own, apart from the keys and the release file, so that
    // expect_folder_clean can treat every other entry there as a leftover.
    target_ = dir_.path() / "bin" / "larkspur";
    write_text(target_, "the running program\n");
    ::chmod(target_.c_str(), 0750);
  }

  // -W makes a key without a password, so neither this command nor the later signing stops to ask
  // for one. The name must differ between calls in one test, since it decides both file names.
  KeyPair make_keys(const std::string& name) {
    KeyPair k{dir_.path() / (name + ".pub"), dir_.path() / (name + ".key"), {}};
    run_or_fail("minisign -G -W -p '" + k.pub.string() + "' -s '" + k.sec.string() + "'");
    k.pub_base64 = base64_of(read_text(k.pub));
    return k;
  }

  // The .minisig text of `file` signed with `keys` ("ED" by default, "Ed" when legacy).
  std::string sign(const fs::path& file, const KeyPair& keys, bool legacy = false) {
    // The suffix is added to the full name, giving release.bin.minisig, which is where minisign
    // writes when no signature file is named.
    const fs::path sig = file.string() + ".minisig";
    // Without this, a failed signing would leave the previous signature in place to be read as the
    // new one. Each call replaces the file, so callers keep the returned text.
    fs::remove(sig);
    run_or_fail("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + keys.sec.string() + "' -m '" +
                file.string() + "'");
    return read_text(sig);
  }

  // Only the version and the signature vary. The single platform entry uses this machine's own
  // key, and its address is always /release.bin on server_, so a test changes the download by
  // changing what that path serves.
  std::string manifest(const std::string& version, const std::string& signature) {
    json m = {{"version", version},
              {"notes", "Faster start-up.\n"},
              {"pub_date", "2026-02-01T10:00:00Z"},
              {"platforms", {{updater_platform_key(), {{"url", server_.url("/release.bin")}, {"signature", signature}}}}}};
    return m.dump();
  }

  // An empty argument means the default, so this helper cannot build an updater with no endpoint
  // or no key. Version 1.1.0 is the base the manifests are measured against: 1.2.0 is newer, 1.0.9
  // older.
  Updater make_updater(std::string endpoint = {}, std::string key = {}) {
    UpdaterConfig c;
    c.endpoint = endpoint.empty() ? server_.url("/latest.json") : endpoint;
    c.public_key = key.empty() ? own_.pub_base64 : key;
    c.current_version = "1.1.0";
    c.platform = updater_platform_key();
    c.target = target_;
    return Updater(runtime_.blocking_pool(), c);
  }

  // The lambda holds u by reference. That is sound because run_sync hands back the finished
  // result, so the call is over before u can go away.
  Result<std::optional<UpdateOffer>> check(Updater& u) {
    return test::run_sync(runtime_, [&] { return u.check(); });
  }
  Result<void> install(Updater& u) {
    return test::run_sync(runtime_, [&] { return u.download_and_install(); });
  }

  // Only the program file is in its folder: nothing half-written was left.
  void expect_folder_clean() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(target_.parent_path())) {
      ++n;
      EXPECT_EQ(e.path(), target_) << "left behind: " << e.path();
    }
    // The loop alone would pass on an empty folder; the count also catches a program file that has
    // vanished.
    EXPECT_EQ(n, 1u);
  }

  // Declared first and so destroyed last: the folder outlives the runtime and the server that work
  // with files in it.
  test::TempDir dir_;
  Runtime runtime_{2, 2};
  test::FixtureServer server_;
  KeyPair own_, other_;
  std::string release_;
  fs::path target_;
};

TEST_F(UpdaterTest, SignedNewerReleaseIsOfferedVerifiedAndInstalled) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed signature" : "prehashed ED signature");
    // The first pass has already replaced the program, so contents and mode are set back.
    // Otherwise the second pass could succeed without installing anything.
    write_text(target_, "the running program\n");
    ::chmod(target_.c_str(), 0750);
    server_.serve("/latest.json", test::FixtureResponse::json(manifest("1.2.0", sign(dir_.path() / "release.bin", own_, legacy))));
    server_.serve("/release.bin", test::FixtureResponse::bytes(release_));
    Updater u = make_updater();

    auto offer = check(u);
    ASSERT_TRUE(offer.ok()) << offer.error().chain();
    ASSERT_TRUE(offer.value().has_value());
    // The offer renames manifest fields: notes comes out as body and pub_date as date, while
    // currentVersion comes from the configuration.
    EXPECT_EQ(offer.value()->to_json(), ojson::parse(R"({"version": "1.2.0", "currentVersion": "1.1.0",
        "date": "2026-02-01T10:00:00Z", "body": "Faster start-up.\n"})"));

    auto done = install(u);
    ASSERT_TRUE(done.ok()) << done.error().chain();
    EXPECT_EQ(read_text(target_), release_);
    struct stat st {};
    ASSERT_EQ(::stat(target_.c_str(), &st), 0);
    // The mask drops the file type bits. The old mode 0750 with execute added for everyone (0750 |
    // 0111) is 0751, so a plain copy of the old mode would fail here, as would a fixed 0755.
    EXPECT_EQ(st.st_mode & 0777, 0751u) << "keeps the program's bits and stays executable";
    expect_folder_clean();
  }
}

TEST_F(UpdaterTest, BadReleasesAndManifestsInstallNothing) {
  // Both signatures are made before the cases are listed, over the untouched release file.
  // Tampering is done by serving other bytes, not by changing the file.
  const std::string good_sig = sign(dir_.path() / "release.bin", own_);
  const std::string other_sig = sign(dir_.path() / "release.bin", other_);
  struct Case {
    const char* name;
    std::string manifest;
    std::string served;
    // True even for the bad signatures: the check judges the manifest's version, and the signature
    // is first judged at install.
    bool offered;                  // the check finds an offer
    std::string check_error;       // part of the check's error (empty: the check succeeds)
    std::string install_error;     // part of the install's error
  };
  const std::vector<Case> cases = {
      {"tampered file", manifest("1.2.0", good_sig), release_ + "extra", true, "", "does not match its signature"},
      {"signed by another key", manifest("1.2.0", other_sig), release_, true, "", "another key"},
      {"damaged signature", manifest("1.2.0", "untrusted comment: x\nRWQ\n"), release_, true, "", "signature"},
      {"older version", manifest("1.0.9", good_sig), release_, false, "", "No update is available"},
      {"same version", manifest("1.1.0", good_sig), release_, false, "", "No update is available"},
      {"not JSON", "{\"version\": ", release_, false, "not a JSON object", "not a JSON object"},
      {"no version", R"({"platforms": {}})", release_, false, "no version", "no version"},
      {"no release for this platform", R"({"version": "2.0.0", "platforms": {"windows-x86_64": {}}})", release_,
       false, "no release for", "no release for"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.serve("/latest.json", test::FixtureResponse::json(c.manifest));
    server_.serve("/release.bin", test::FixtureResponse::bytes(c.served));
    // A new updater for each case, so no offer found earlier can carry over into the next install.
    Updater u = make_updater();
    auto offer = check(u);
    // Having nothing newer is a success without a value, not an error, so the older and same
    // versions take this branch with offered false.
    if (c.check_error.empty()) {
      ASSERT_TRUE(offer.ok()) << offer.error().chain();
      EXPECT_EQ(offer.value().has_value(), c.offered);
    } else {
      ASSERT_FALSE(offer.ok());
      EXPECT_NE(offer.error().message().find(c.check_error), std::string::npos) << offer.error().message();
    }
    // Install is called whatever the check said. With no offer, or with an unreadable manifest, it
    // must return an error of its own.
    auto done = install(u);
    ASSERT_FALSE(done.ok());
    EXPECT_NE(done.error().message().find(c.install_error), std::string::npos) << done.error().message();
    EXPECT_EQ(read_text(target_), "the running program\n");
    expect_folder_clean();
  }
}

// The configurations are filled in by hand because make_updater would replace the empty endpoint
// and the empty key with working ones.
TEST_F(UpdaterTest, ConfigurationAndServerFailuresAreClearErrors) {
  server_.serve("/missing.json", test::FixtureResponse::status_only(404));
  struct Case {
    const char* name;
    std::string endpoint;
    std::string key;
    std::string error;
  };
  UpdaterConfig unset;
  const std::vector<Case> cases = {
      {"no endpoint", "", own_.pub_base64, "not configured: no release manifest address"},
      {"no key", server_.url("/latest.json"), "", "not configured: no public key"},
      {"bad key", server_.url("/latest.json"), "bm90IGEga2V5", "public key is not usable"},
      {"404", server_.url("/missing.json"), own_.pub_base64, "answered 404"},
      {"refused", test::refused_url("/latest.json"), own_.pub_base64, "Could not reach the update server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterConfig cfg;
    cfg.endpoint = c.endpoint;
    cfg.public_key = c.key;
    cfg.current_version = "1.1.0";
    cfg.platform = updater_platform_key();
    cfg.target = target_;
    Updater u(runtime_.blocking_pool(), cfg);
    // Each of these faults must already show at the check, before any release is fetched.
    auto offer = check(u);
    ASSERT_FALSE(offer.ok());
    EXPECT_NE(offer.error().message().find(c.error), std::string::npos) << offer.error().message();
  }
}

}  // namespace
}  // namespace lk
