// The pieces that decide who may use a server and what it hands out: the
// token and its cookie, the limit on wrong guesses, byte ranges and download
// names, and folders confined to the downloads folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <variant>

#include "core/confined_dirs.hpp"
#include "support/temp_home.hpp"
#include "web/access.hpp"
#include "web/connections.hpp"
#include "serve.hpp"
#include "web/served_files.hpp"

namespace lk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(WebAccess, TokensQueriesAndCookies) {
  const std::string token(64, 'a');
  EXPECT_TRUE(token_matches(token, token));
  EXPECT_FALSE(token_matches(std::string(63, 'a'), token));
  EXPECT_FALSE(token_matches(token + "a", token));
  EXPECT_FALSE(token_matches("", token));
  EXPECT_FALSE(token_matches("", ""));  // an empty expected token admits nobody

  EXPECT_EQ(query_param("/?token=abc", "token"), "abc");
  EXPECT_EQ(query_param("/bridge?x=1&token=a%62c#frag", "token"), "abc");
  EXPECT_EQ(query_param("/?tokens=abc", "token"), std::nullopt);
  EXPECT_EQ(query_param("/", "token"), std::nullopt);
  EXPECT_EQ(query_param("/?token", "token"), "");

  // A target without the token: the rest as it was sent, in order.
  EXPECT_EQ(without_query_param("/share?token=abc", "token"), "/share");
  EXPECT_EQ(without_query_param("/share?url=a%26b&token=abc&text=x+y", "token"), "/share?url=a%26b&text=x+y");
  EXPECT_EQ(without_query_param("/share?to%6Ben=abc&tokens=1&token&title=t#f", "token"), "/share?tokens=1&title=t#f");
  EXPECT_EQ(without_query_param("/share", "token"), "/share");
  EXPECT_EQ(without_query_param("/share?&&url=u&", "token"), "/share?url=u");

  EXPECT_EQ(cookie_value("a=1; larkspur_token=xyz; b=2", kTokenCookie), "xyz");
  EXPECT_EQ(cookie_value("larkspur_token=\"q\"", kTokenCookie), "q");
  EXPECT_EQ(cookie_value("xlarkspur_token=1", kTokenCookie), std::nullopt);

  // Every cookie of the name, in order: one planted ahead must not hide the rest.
  EXPECT_EQ(cookie_values("larkspur_token=planted; a=1; larkspur_token=real", kTokenCookie),
            (std::vector<std::string>{"planted", "real"}));
  EXPECT_TRUE(cookie_values("a=1", kTokenCookie).empty());

  EXPECT_EQ(token_cookie_header("t", false), "larkspur_token=t; Path=/; HttpOnly; SameSite=Strict; Max-Age=31536000");
  EXPECT_EQ(token_cookie_header("t", true),
            "__Host-larkspur_token=t; Path=/; HttpOnly; SameSite=Strict; Max-Age=31536000; Secure");
}

TEST(WebAccess, TheGuessTableKeepsToItsCapacity) {
  GuessLimiter limiter(10, std::chrono::minutes(1), 100);
  const auto t0 = GuessLimiter::Clock::time_point{} + 1h;
  // An address that is locked now ...
  for (int i = 0; i < 11; ++i) limiter.failed("10.9.9.9", "g" + std::to_string(i), t0);
  ASSERT_TRUE(limiter.locked("10.9.9.9", t0));
  // ... stays remembered while up to the capacity of others come and go;
  // past it, the one seen longest ago is forgotten first.
  for (int i = 0; i < 99; ++i) limiter.failed("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250), "x", t0 + 1s);
  EXPECT_EQ(limiter.size(), 100u);
  EXPECT_TRUE(limiter.locked("10.9.9.9", t0 + 2s));
  for (int i = 0; i < 5000; ++i) limiter.failed("fd00::" + std::to_string(i), "x", t0 + 3s);
  EXPECT_EQ(limiter.size(), 100u);
  EXPECT_FALSE(limiter.locked("10.9.9.9", t0 + 4s));
  // Addresses whose minute is over go by themselves.
  limiter.failed("10.1.1.1", "y", t0 + 5min);
  EXPECT_EQ(limiter.size(), 1u);
}

TEST(ConnectionTable, RoomIsMadeFromIdleConnectionsOldestFirst) {
  auto table = ConnectionTable::create({4, 2});
  std::vector<std::string> closed;
  auto admit = [&](const std::string& who, const std::string& addr) {
    return table->admit(addr, [&closed, who] { closed.push_back(who); });
  };
  auto a1 = admit("a1", "A");
  auto a2 = admit("a2", "A");
  // A third from the same address: its oldest idle one makes room.
  auto a3 = admit("a3", "A");
  ASSERT_TRUE(a3);
  EXPECT_EQ(closed, std::vector<std::string>{"a1"});
  a2->busy();
  a3->keep();
  // Nothing of A's can go now (busy, a page's socket): A is refused ...
  EXPECT_FALSE(admit("a4", "A"));
  // ... while others come in, up to the overall count, then make room.
  auto b1 = admit("b1", "B");
  auto c1 = admit("c1", "C");
  ASSERT_TRUE(b1 && c1);
  EXPECT_EQ(table->open(), 4u);
  auto d1 = admit("d1", "D");
  ASSERT_TRUE(d1);
  EXPECT_EQ(closed, (std::vector<std::string>{"a1", "b1"}));
  // Idle again, a connection is the youngest idle one.
  a2->idle();
  EXPECT_TRUE(table->close_oldest_idle());
  EXPECT_EQ(closed.back(), "c1");
  // A closed connection's ticket going away changes nothing more.
  a1.reset();
  b1.reset();
  EXPECT_EQ(table->open(), 3u);
  EXPECT_EQ(table->open_from("A"), 2u);

  // Limits follow the file handle limit.
  EXPECT_EQ(ConnectionTable::limits_for_open_files(64).overall, 32u);
  EXPECT_EQ(ConnectionTable::limits_for_open_files(64).per_address, 8u);
  EXPECT_EQ(ConnectionTable::limits_for_open_files(1 << 20).overall, 512u);
}

TEST(WebAccess, TheEleventhWrongTokenInAMinuteLocksTheAddressForAMinute) {
  GuessLimiter limiter;
  const auto t0 = GuessLimiter::Clock::time_point{} + 1h;
  const auto guess = [](int i) { return "guess-" + std::to_string(i); };
  for (int i = 0; i < 10; ++i) limiter.failed("10.0.0.2", guess(i), t0 + i * 1s);
  EXPECT_FALSE(limiter.locked("10.0.0.2", t0 + 10s));
  limiter.failed("10.0.0.2", guess(10), t0 + 11s);
  EXPECT_TRUE(limiter.locked("10.0.0.2", t0 + 12s));
  EXPECT_FALSE(limiter.locked("10.0.0.3", t0 + 12s));  // per address
  EXPECT_TRUE(limiter.locked("10.0.0.2", t0 + 70s));
  EXPECT_FALSE(limiter.locked("10.0.0.2", t0 + 72s));
  // After the lock-out a new minute starts from nothing.
  limiter.failed("10.0.0.2", guess(11), t0 + 73s);
  EXPECT_FALSE(limiter.locked("10.0.0.2", t0 + 74s));

  // Ten spread over more than a minute never lock.
  GuessLimiter slow;
  for (int i = 0; i < 30; ++i) slow.failed("10.0.0.4", guess(i), t0 + i * 7s);
  EXPECT_FALSE(slow.locked("10.0.0.4", t0 + 210s));
}

TEST(WebAccess, OneWrongTokenSentAgainIsOneGuess) {
  // A page still holding a replaced token's cookie sends it with every
  // request it makes; its user can still sign in with the new token.
  GuessLimiter limiter;
  const auto t0 = GuessLimiter::Clock::time_point{} + 1h;
  for (int i = 0; i < 50; ++i) limiter.failed("10.0.0.2", "the-old-token", t0 + i * 100ms);
  EXPECT_FALSE(limiter.locked("10.0.0.2", t0 + 6s));
  // ... but it still counts, with nine others, towards the limit.
  for (int i = 0; i < 9; ++i) limiter.failed("10.0.0.2", "other-" + std::to_string(i), t0 + 7s);
  EXPECT_FALSE(limiter.locked("10.0.0.2", t0 + 7s));
  limiter.failed("10.0.0.2", "one-more", t0 + 8s);
  EXPECT_TRUE(limiter.locked("10.0.0.2", t0 + 8s));
}

TEST(ServedFiles, RangesAndDownloadNames) {
  struct Case {
    std::string header;
    std::uint64_t size;
    std::variant<WholeFile, ByteRange, Unsatisfiable> want;
  };
  const Case cases[] = {
      {"", 100, WholeFile{}},
      {"bytes=0-9", 100, ByteRange{0, 9}},
      {"bytes=90-", 100, ByteRange{90, 99}},
      {"bytes=90-500", 100, ByteRange{90, 99}},
      {"bytes=-10", 100, ByteRange{90, 99}},
      {"bytes=-500", 100, ByteRange{0, 99}},
      {"bytes=100-", 100, Unsatisfiable{}},
      {"bytes=-0", 100, Unsatisfiable{}},
      {"bytes=0-", 0, Unsatisfiable{}},
      {"bytes=5-2", 100, WholeFile{}},
      {"bytes=0-1,5-6", 100, WholeFile{}},
      {"items=0-1", 100, WholeFile{}},
      {"bytes=x-1", 100, WholeFile{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const auto got = parse_range(c.header, c.size);
    ASSERT_EQ(got.index(), c.want.index());
    if (const auto* r = std::get_if<ByteRange>(&got)) {
      EXPECT_EQ(r->first, std::get<ByteRange>(c.want).first);
      EXPECT_EQ(r->last, std::get<ByteRange>(c.want).last);
    }
  }

  EXPECT_EQ(attachment_disposition("Song.mp3"), "attachment; filename=\"Song.mp3\"; filename*=UTF-8''Song.mp3");
  EXPECT_EQ(attachment_disposition("Café \"x\".mp3"),
            "attachment; filename=\"Caf_ _x_.mp3\"; filename*=UTF-8''Caf%C3%A9%20%22x%22.mp3");
}

// A folder of more files than a classic zip can count becomes a ZIP64
// archive that real readers take whole, every file in it (a descriptor is
// held for one file at a time, so the process's limit is no bound either).
TEST(ServedFiles, AFolderPast65535FilesComesAsAZip64Archive) {
  test::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  const fs::path folder = root / "Many";
  fs::create_directories(folder);
  constexpr int kFiles = 65537;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%05d.txt", i);
    test::write_text(folder / name, std::to_string(i));
  }
  auto zip = zip_of_folder(root, folder);
  ASSERT_TRUE(zip);
  std::string bytes;
  char buf[1 << 16];
  for (ssize_t n = 0; (n = ::read(zip->get(), buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
  const fs::path saved = tmp.path() / "many.zip";
  test::write_text(saved, bytes);
  // Python's zipfile: every member's CRC, the count, the first and last
  // contents; unzip's own test of the whole archive.
  const std::string check = "python3 -c \"import sys, zipfile\n"
                            "z = zipfile.ZipFile(sys.argv[1])\n"
                            "assert z.testzip() is None\n"
                            "n = z.namelist()\n"
                            "print(len(n), n[0], z.read(n[0]).decode(), n[-1], z.read(n[-1]).decode())\" '" +
                            saved.string() + "' > '" + (tmp.path() / "listing").string() + "'";
  ASSERT_EQ(std::system(check.c_str()), 0);
  EXPECT_EQ(test::read_text(tmp.path() / "listing"), "65537 00000.txt 0 65536.txt 65536\n");
  const std::string unzip = "unzip -tqq '" + saved.string() + "'";
  EXPECT_EQ(std::system(unzip.c_str()), 0);
}

TEST(ConfinedDirs, NothingOutsideTheRootIsListedOrReachable) {
  test::TempDir tmp;
  const fs::path root = tmp.path() / "Downloads";
  fs::create_directories(root / "Music" / "Live");
  fs::create_directories(root / ".hidden");
  fs::create_directories(tmp.path() / "secret" / "inside");
  test::write_text(root / "song.mp3", "x");
  fs::create_directory_symlink(tmp.path() / "secret", root / "way-out");
  fs::create_directory_symlink(root / "Music", root / "music-link");

  auto top = list_folders_under(root, "");
  ASSERT_TRUE(top.ok()) << top.error().message();
  EXPECT_EQ(top->path, "");
  EXPECT_EQ(top->folders, (std::vector<std::string>{"Music", "music-link"}));
  auto music = list_folders_under(root, "Music");
  ASSERT_TRUE(music.ok());
  EXPECT_EQ(music->folders, std::vector<std::string>{"Live"});
  EXPECT_TRUE(list_folders_under(root, (root / "Music" / "Live").string()).ok());  // absolute, inside

  for (const std::string& asked : std::vector<std::string>{"..", "../secret", "Music/../..", "/etc", "way-out", "way-out/inside",
                                  "nowhere", "song.mp3", (tmp.path() / "secret").string()}) {
    SCOPED_TRACE(asked);
    auto refused = list_folders_under(root, asked);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), kNoSuchFolder);
  }
  EXPECT_TRUE(is_file_inside(root, root / "song.mp3"));
  test::write_text(tmp.path() / "secret" / "key.txt", "k");
  fs::create_symlink(tmp.path() / "secret" / "key.txt", root / "leak.mp3");
  EXPECT_FALSE(is_file_inside(root, root / "leak.mp3"));
  EXPECT_FALSE(is_file_inside(root, root / "Music"));
  EXPECT_FALSE(is_file_inside(root / "Music", root / "song.mp3"));

  // Opening proves the file inside by what was opened: a link at the end
  // or on the way, even one swapped in after the path was resolved, fails.
  EXPECT_TRUE(open_file_inside(root, root / "song.mp3"));
  EXPECT_TRUE(open_file_inside(root, root / "music-link" / ".." / "song.mp3"));
  EXPECT_FALSE(open_file_inside(root, root / "leak.mp3"));
  EXPECT_FALSE(open_file_inside(root, root / "way-out" / "inside"));
  EXPECT_FALSE(open_file_inside(root, root / "Music"));
  EXPECT_FALSE(open_file_inside(root, tmp.path() / "secret" / "key.txt"));
  {
    auto opened = open_file_inside(root, root / "song.mp3");
    ASSERT_TRUE(opened);
    char c = 0;
    EXPECT_EQ(::read(opened->get(), &c, 1), 1);
    EXPECT_EQ(c, 'x');
  }
}

TEST(ServeOptions, ReadRefuseAndKeepTheToken) {
  std::string error;
  auto o = parse_serve_options({"--listen", "0.0.0.0:9000", "--tls-cert=c.pem", "--tls-key", "k.pem"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->address, "0.0.0.0");
  EXPECT_EQ(o->port, 9000);
  EXPECT_EQ(serve_refusal(*o), std::nullopt);
  auto v6 = parse_serve_options({"--listen", "[::1]:8080"}, error);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->address, "::1");

  struct Bad {
    std::vector<std::string> args;
    std::string error;
  };
  for (const auto& b : std::vector<Bad>{{{"--listen", "nowhere"}, "bad value for --listen"},
                                         {{"--listen", "1.2.3.4:99999"}, "bad value for --listen"},
                                         {{"--downloads"}, "option --downloads needs a value"},
                                         {{"--insecure-http=yes"}, "option --insecure-http takes no value"},
                                         {{"--port", "1"}, "unknown option --port"}}) {
    std::string e;
    EXPECT_FALSE(parse_serve_options(b.args, e));
    EXPECT_EQ(e.rfind(b.error, 0), 0u) << e;
  }

  ServeOptions plain;
  plain.address = "0.0.0.0";
  ASSERT_TRUE(serve_refusal(plain));
  EXPECT_NE(serve_refusal(plain)->find("without TLS"), std::string::npos);
  plain.insecure_http = true;
  EXPECT_EQ(serve_refusal(plain), std::nullopt);
  ServeOptions loopback;
  loopback.address = "::1";
  EXPECT_EQ(serve_refusal(loopback), std::nullopt);
  ServeOptions half;
  half.tls_cert = "c.pem";
  EXPECT_TRUE(serve_refusal(half));

  test::TempDir tmp;
  const fs::path file = tmp.path() / "config" / "serve-token";
  auto first = serve_token(file, false, error);
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(first->size(), 64u);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(serve_token(file, false, error), first);  // kept across starts
  auto renewed = serve_token(file, true, error);
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed, first);
  test::write_text(file, "not a token");
  auto replaced = serve_token(file, false, error);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->size(), 64u);
}

}  // namespace
}  // namespace lk
