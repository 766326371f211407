// A server as browsers on a network meet it: HTTPS with a test CA, the
// token turned into a cookie, every request guarded, finished files handed
// out whole or in ranges, folders and downloads kept inside the downloads
// folder, and every refusal telling nothing about what exists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/ssl/context.hpp>

#include "app/back_end.hpp"
#include "downloads/download_store.hpp"
#include "commands/table.hpp"
#include "commands/dispatcher.hpp"
#include "core/confined_dirs.hpp"
#include "downloads/download_entry.hpp"
#include "support/eventually.hpp"
#include "support/temp_home.hpp"
#include "support/web_client.hpp"
#include "web_app.hpp"
#include "web/served_files.hpp"
#include "web/web_shell.hpp"

namespace lk {
namespace {

namespace fs = std::filesystem;
namespace ssl = boost::asio::ssl;

// Both the sign-in link and the cookie carry this value; the host is given it in SetUp.
const std::string kToken(64, 'c');

// Runs a real back end and a TLS host on loopback for each test. Requests go through get, over
// HTTPS; command goes straight to the dispatcher and skips the web layer, so it tests the
// commands' own guards. Members are destroyed in reverse order, so the host goes before the assets
// and the back end it was built from.
struct ServeFixture : ::testing::Test {
  test::TempHome home;
  test::TempDir tmp;
  // The served folder sits inside tmp, so its siblings, such as outside.mp3 and the page, are real
  // files that a single ".." too many would reach.
  fs::path root = tmp.path() / "Downloads";
  test::TestCertificates certs;
  std::unique_ptr<BackEnd> be;
  std::unique_ptr<DirAssetSource> assets;
  std::unique_ptr<WebHost> host;
  std::string file_bytes;

  void SetUp() override {
    fs::create_directories(root / "Music");
    fs::create_directories(tmp.path() / "page" / "assets");
    test::write_text(tmp.path() / "page" / "index.html", "<!doctype html><title>Larkspur</title>");
    test::write_text(tmp.path() / "page" / "assets" / "app.js", "console.log(1)");
    assets = std::make_unique<DirAssetSource>(tmp.path() / "page");
    certs = test::make_test_certificates(tmp.path());
    // The bytes repeat every 251 positions, a prime, so a range cut at the wrong offset does not
    // match by chance at round distances: offsets 0 and 1000 hold 0 and 223.
    for (int i = 0; i < 300000; ++i) file_bytes.push_back(static_cast<char>(i * 7 % 251));
    test::write_text(root / "Music" / "Song é.mp3", file_bytes);
    test::write_text(tmp.path() / "outside.mp3", "secret");

    // The server's list, as an earlier run left it: a finished download, a
    // failed one, and one whose file lies outside (its folder inside).
    DownloadTable stored;
    // The finished and the failed download name the same existing file, so a refusal of the failed
    // one can only come from its status.
    add_download(stored, "done", DownloadStatus::Completed, root / "Music" / "Song é.mp3");
    add_download(stored, "failed", DownloadStatus::Failed, root / "Music" / "Song é.mp3");
    add_download(stored, "escaped", DownloadStatus::Completed, tmp.path() / "outside.mp3");
    // A long video kept as a folder of its chapters.
    fs::create_directories(root / "Music" / "Long Mix");
    // The sizes, 1000 and 6 bytes, are what the zip test later reads back.
    test::write_text(root / "Music" / "Long Mix" / "01 - Intro.mp3", file_bytes.substr(0, 1000));
    test::write_text(root / "Music" / "Long Mix" / "02 - Outro \xC3\xA9.mp3", "second");
    add_download(stored, "mix", DownloadStatus::Completed, root / "Music" / "Long Mix");
    // add_download took the folder from the file's parent. Setting it to Music makes the request
    // look harmless while the recorded file stays outside, so only a check of the file's own path
    // can refuse it.
    stored["escaped"].request.output_path = (root / "Music").string();
    const StartupPaths paths = StartupPaths::for_server();
    // The list has to be on disk before BackEnd::start, which takes these downloads over as its
    // own.
    test::write_text(*paths.downloads_file, serialize_downloads(stored));
    // fs::canonical needs the folder to exist and resolves links in the temporary path, so that
    // later comparisons are made between real paths.
    be = BackEnd::start({.paths = paths, .served_root = fs::canonical(root), .workers = 2, .blocking_threads = 2});

    auto tls = std::make_shared<ssl::context>(ssl::context::tls_server);
    tls->use_certificate_chain_file(certs.cert.string());
    tls->use_private_key_file(certs.key.string(), ssl::context::pem);
    WebHostOptions o;
    o.face = WebFace::Serve;
    o.address = "127.0.0.1";
    o.token = kToken;
    o.tls = tls;
    // The lookup gets the back end's own download list and the same canonical root, so /files/ and
    // the commands agree on what is inside.
    o.completed_file = served_file_lookup(be->downloads(), fs::canonical(root), be->runtime().blocking_pool());
    host = std::make_unique<WebHost>(be->runtime(), be->dispatcher(),
                                     std::make_shared<WebShell>(WebFace::Serve, be->events()), *assets, std::move(o));
    host->start();
  }
  // The host stops first, because it answers requests with the back end's runtime and dispatcher.
  void TearDown() override {
    host->stop();
    be->stop();
  }

  // Fills the record and the request with matching values, the way one started download would have
  // them. The folder is the parent of file, so for a download kept as a folder it is the folder
  // above. An id already in the table is replaced.
  static void add_download(DownloadTable& table, const std::string& id, DownloadStatus status, const fs::path& file) {
    DownloadEntry e;
    e.record.id = id;
    e.record.url = "https://www.youtube.com/watch?v=" + id;
    e.record.title = id;
    e.record.format = "mp3";
    e.record.quality = "best";
    e.record.status = status;
    e.record.file_path = file.string();
    e.record.created_at = std::chrono::system_clock::now();
    e.request.id = id;
    e.request.url = e.record.url;
    e.request.format = "mp3";
    e.request.quality = "best";
    e.request.output_path = file.parent_path().string();
    e.stem = id;
    table[id] = e;
  }

  // Nothing is added to the headers, so a call without cookie() is a request from someone not
  // signed in. The test CA is passed so the client can verify the host's certificate.
  test::WebAnswer get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    test::WebRequest r;
    r.target = target;
    r.headers = std::move(headers);
    r.ca_file = certs.ca;
    return test::web_request(host->port(), r);
  }
  // An origin is scheme, host and port together; the port is read from the running host.
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(host->port()); }
  // Browsers accept a cookie with the __Host- prefix only when it is Secure, has Path=/ and names
  // no domain.
  std::pair<std::string, std::string> cookie() const { return {"Cookie", "__Host-larkspur_token=" + kToken}; }

  // Turns the dispatcher's callback into a plain return value. The promise lives on this stack and
  // is captured by reference, so the wait in get() is what keeps it alive until the answer. The
  // callback must come exactly once: a second would throw, and none would block the test for good.
  Reply command(const std::string& name, const json& args) {
    std::promise<Reply> answered;
    be->dispatcher()->dispatch(name, args, [&](Reply r) { answered.set_value(std::move(r)); });
    return answered.get_future().get();
  }
};

TEST_F(ServeFixture, TheTokenBecomesACookieAndTheFileComesWholeOrInRanges) {
  // The token in the address is traded for a cookie, and the redirect to "/" takes it out of the
  // address bar.
  auto first = get("/?token=" + kToken);
  EXPECT_EQ(first.status, 303);
  EXPECT_EQ(first.header("location"), "/");
  const std::string set_cookie = first.header("set-cookie");
  for (const char* part : {"__Host-larkspur_token=", "HttpOnly", "SameSite=Strict", "Secure", "Path=/"}) {
    EXPECT_NE(set_cookie.find(part), std::string::npos) << set_cookie;
  }

  auto page = get("/", {cookie()});
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Larkspur"), std::string::npos);
  // The match stops before the port number, which belongs to the running host.
  EXPECT_NE(page.header("content-security-policy").find("connect-src 'self' wss://127.0.0.1:"), std::string::npos);
  EXPECT_EQ(get("/assets/app.js", {cookie()}).status, 200);

  auto whole = get("/files/done", {cookie()});
  ASSERT_EQ(whole.status, 200);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 bytes.
  EXPECT_TRUE(whole.body == file_bytes);
  // The plain filename is an ASCII fallback in which the two bytes of é become a single
  // underscore. filename* carries the real name as percent-encoded UTF-8.
  EXPECT_EQ(whole.header("content-disposition"),
            "attachment; filename=\"Song _.mp3\"; filename*=UTF-8''Song%20%C3%A9.mp3");
  EXPECT_EQ(whole.header("accept-ranges"), "bytes");

  // Both ends of a range count, so 1000-1999 is 1000 bytes; the number after the slash is the full
  // size.
  auto part = get("/files/done", {cookie(), {"Range", "bytes=1000-1999"}});
  ASSERT_EQ(part.status, 206);
  EXPECT_EQ(part.header("content-range"), "bytes 1000-1999/300000");
  EXPECT_TRUE(part.body == file_bytes.substr(1000, 1000));
  // A range with no start asks for the last bytes, here 299990 to 299999.
  auto tail = get("/files/done", {cookie(), {"Range", "bytes=-10"}});
  EXPECT_TRUE(tail.status == 206 && tail.body == file_bytes.substr(file_bytes.size() - 10));
  // The last byte is number 299999, so a range starting at 300000 holds nothing and gets 416.
  EXPECT_EQ(get("/files/done", {cookie(), {"Range", "bytes=300000-"}}).status, 416);

  // Sends a complete WebSocket handshake and returns only the status. Leaving origin_header empty
  // sends no Origin at all, which is a different case from a wrong one.
  auto upgrade = [&](std::optional<std::string> origin_header, std::vector<std::pair<std::string, std::string>> h) {
    h.push_back({"Upgrade", "websocket"});
    h.push_back({"Connection", "Upgrade"});
    h.push_back({"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="});
    h.push_back({"Sec-WebSocket-Version", "13"});
    if (origin_header) h.push_back({"Origin", *origin_header});
    return get("/bridge", std::move(h)).status;
  };
  EXPECT_EQ(upgrade(origin(), {cookie()}), 101);
  EXPECT_EQ(upgrade("https://evil.example", {cookie()}), 403);
  // Same host and port but http: a different scheme is a different origin.
  EXPECT_EQ(upgrade("http://127.0.0.1:" + std::to_string(host->port()), {cookie()}), 403);
  // A missing Origin is refused even with the right cookie.
  EXPECT_EQ(upgrade(std::nullopt, {cookie()}), 403);
  // With the right origin but no cookie the answer is 401, not 403: the caller is unknown rather
  // than in the wrong place.
  EXPECT_EQ(upgrade(origin(), {}), 401);
}

TEST_F(ServeFixture, ThePageInstallsAsAnAppAndTakesSharedLinks) {
  // The page from SetUp has no head element, and the manifest link is only added inside one, so
  // this test needs a fuller page.
  test::write_text(tmp.path() / "page" / "index.html", "<!doctype html><html><head><title>Larkspur</title></head><body></body></html>");
  test::write_text(tmp.path() / "page" / "manifest.webmanifest", R"({"name":"Larkspur"})");
  test::write_text(tmp.path() / "page" / "sw.js", "self.addEventListener('fetch', () => {});");

  // The page names its manifest, fetched with the cookie (a manifest fetched without one is refused).
  for (const std::string target : {"/", "/share", "/share?text=hear%20https%3A%2F%2Fyoutu.be%2Fabc"}) {
    SCOPED_TRACE(target);
    // The client offers gzip, yet the body must still read as HTML with the link in it.
    auto page = get(target, {cookie(), {"Accept-Encoding", "gzip"}});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find(R"(<link rel="manifest" href="/manifest.webmanifest" crossorigin="use-credentials" />)"),
              std::string::npos);
    EXPECT_LT(page.body.find("rel=\"manifest\""), page.body.find("</head>"));
    EXPECT_FALSE(page.header("content-security-policy").empty());
  }
  // Without the cookie, a shared link asks for the token link as a first visit does.
  auto first = get("/");
  auto shared = get("/share?url=https%3A%2F%2Fyoutu.be%2Fabc");
  EXPECT_EQ(shared.status, 401);
  // The same body as for "/" means the refusal does not echo the shared address.
  EXPECT_EQ(shared.body, first.body);
  EXPECT_EQ(get("/manifest.webmanifest").status, 401);
  // With the token in the address, the share keeps what was shared and loses the token.
  auto signing = get("/share?text=hear+this&token=" + kToken + "&url=https%3A%2F%2Fyoutu.be%2Fabc");
  EXPECT_EQ(signing.status, 303);
  // The token stood between the two other parameters. They keep their order and their exact
  // encoding: the plus sign and the %3A come back as they were sent.
  EXPECT_EQ(signing.header("location"), "/share?text=hear+this&url=https%3A%2F%2Fyoutu.be%2Fabc");
  EXPECT_NE(signing.header("set-cookie").find("__Host-larkspur_token="), std::string::npos);

  auto manifest = get("/manifest.webmanifest", {cookie()});
  EXPECT_EQ(manifest.status, 200);
  EXPECT_EQ(manifest.header("content-type"), "application/manifest+json");
  // Browsers refuse to register a service worker whose script is not served with a JavaScript
  // type.
  auto worker = get("/sw.js", {cookie()});
  EXPECT_EQ(worker.status, 200);
  EXPECT_EQ(worker.header("content-type"), "text/javascript; charset=utf-8");
}

TEST(ServedPage, WebAppLinksGoInTheHeadOnly) {
  // With no head there is no place for the links, and the page comes back unchanged.
  EXPECT_EQ(with_web_app_links("<p>no head</p>"), "<p>no head</p>");
  const std::string page = with_web_app_links("<html><head><title>x</title></head><body>body</body></html>");
  // rfind with position 0 tests only the start of the string. It shows that the links follow the
  // head's existing content.
  EXPECT_EQ(page.rfind("<html><head><title>x</title><link rel=\"manifest\"", 0), 0u);
  EXPECT_NE(page.find("</head><body>body</body></html>"), std::string::npos);
}

// The wrong tokens come last, because they lock this address out for the requests after them.
TEST_F(ServeFixture, RefusalsTellNothingAboutWhatExists) {
  struct Case {
    std::string what;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // Without a token the answer is 401 before any path is looked at. With one, an unknown id, a
  // failed download and a file outside all give the same 404, so the status does not tell them
  // apart.
  const std::vector<Case> cases = {
      {"no token", "/", {}, 401},
      {"no token for an asset", "/assets/app.js", {}, 401},
      {"no token for a file", "/files/done", {}, 401},
      {"unknown id", "/files/nothing", {cookie()}, 404},
      {"failed download", "/files/failed", {cookie()}, 404},
      {"completed outside the folder", "/files/escaped", {cookie()}, 404},
      {"traversal", "/files/../settings.json", {cookie()}, 404},
      {"encoded traversal", "/files/%2e%2e%2fsettings.json", {cookie()}, 404},
      {"encoded slash", "/files/done%2f..%2f..%2foutside.mp3", {cookie()}, 404},
      {"missing asset", "/assets/none.js", {cookie()}, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = get(c.target, c.headers);
    EXPECT_EQ(a.status, c.status);
    // Even the text of a refusal must not give away where the folder lies on disk.
    EXPECT_EQ(a.body.find(tmp.path().string()), std::string::npos);
  }

  // Both relative and absolute ways out, one of them starting in a folder that does exist.
  for (const std::string asked : {"..", "/etc", "../..", "Music/../../"}) {
    SCOPED_TRACE(asked);
    Reply r = command("list_folders", {{"path", asked}});
    EXPECT_FALSE(r.ok);
    // /etc exists, yet it gets the same error as any folder that does not.
    EXPECT_EQ(r.error, kNoSuchFolder);
  }
  fs::create_directory_symlink(tmp.path(), root / "way-out");
  // The name has no ".." in it, so only following the link shows that it leads outside.
  EXPECT_EQ(command("list_folders", {{"path", "way-out"}}).error, kNoSuchFolder);
  Reply top = command("list_folders", json::object());
  ASSERT_TRUE(top.ok) << top.error;
  // The link made above is also left out of the listing, as is any hint of where it leads.
  EXPECT_EQ(top.value["folders"].dump(), R"(["Music"])");

  Reply outside = command("start_download", {{"downloadId", "x"},
                                             {"url", "https://www.youtube.com/watch?v=AAAAAAAAAAA"},
                                             {"format", "mp3"},
                                             {"quality", "best"},
                                             {"outputPath", tmp.path().string()}});
  EXPECT_FALSE(outside.ok);
  EXPECT_EQ(outside.error, kOutsideServedFolder);
  // A batch proves each item's folder as a single start does: the one
  // outside is refused, with the reason, and the others are not held back.
  json batch = json::array();
  for (const auto& [id, folder] : std::vector<std::pair<std::string, std::string>>{
           {"in", "Music"}, {"out", tmp.path().string()}, {"up", "Music/../.."}}) {
    // A relative folder such as Music is taken from the served folder. The "up" item begins there
    // too, then climbs out.
    batch.push_back({{"downloadId", id},
                     {"url", "https://www.youtube.com/watch?v=BBBBBBBBBBB"},
                     {"format", "mp3"},
                     {"quality", "best"},
                     {"outputPath", folder},
                     {"title", "Song"}});
  }
  Reply batched = command("start_downloads", {{"downloads", batch}});
  // The batch as a whole succeeds; a refusal is reported for each item on its own.
  ASSERT_TRUE(batched.ok) << batched.error;
  EXPECT_EQ(batched.value["accepted"].dump(), R"(["in"])");
  // Asserted first, since the loop below would pass on an empty list.
  ASSERT_EQ(batched.value["refused"].size(), 2u);
  for (const auto& refused : batched.value["refused"]) EXPECT_EQ(refused["error"], kOutsideServedFolder);
  // Refused even for the served folder itself, so the reason is not the path.
  EXPECT_FALSE(command("open_folder", {{"path", root.string()}}).ok);
  const auto open_file = command("open_file", {{"path", (root / "any.mp3").string()}});
  EXPECT_FALSE(open_file.ok);
  EXPECT_EQ(open_file.error, "Failed to open file: not available on a server");

  // A browser still holding a replaced token's cookie sends it with every
  // request: refused each time, but it is one guess, not one per request.
  const std::pair<std::string, std::string> stale{"Cookie", "larkspur_token=" + std::string(64, 'f')};
  // Fifteen is more than the ten guesses allowed, so counting every request would already bring a
  // lockout here.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(get("/assets/app.js", {stale}).status, 403);
  EXPECT_EQ(get("/", {cookie()}).status, 200);

  // With it, ten different wrong tokens are answered 403; the next within
  // the minute locks the address out of guessing, never out of signing in.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(get("/?token=wrong" + std::to_string(i)).status, 403);
  // The stale cookie is guess one and the nine before this line make ten, so this eleventh
  // different token is the first to get 429.
  EXPECT_EQ(get("/?token=wrong-again").status, 429);
  auto locked = get("/?token=one-more");
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.header("retry-after"), "60");
  // While locked out, a request with no token gets 429 too, where it would otherwise get 401.
  EXPECT_EQ(get("/assets/app.js").status, 429);
  // The right cookie still works from the locked address, so a guesser behind the same address
  // cannot shut out its owner.
  EXPECT_EQ(get("/", {cookie()}).status, 200);
}


// A playlist's folder is one cleaned name inside the chosen folder: a title
// that would lead up gets the playlist's id instead, and a folder of that
// name that is a link out of the served folder is refused.
TEST_F(ServeFixture, PlaylistFoldersStayInsideTheServedFolder) {
  // The address points at port 1 on this machine, so no outside site is contacted. What matters is
  // the folder chosen before any download could succeed.
  auto start = [&](const std::string& id, const json& playlist) {
    return command("start_download", {{"downloadId", id},
                                      {"url", "http://127.0.0.1:1/watch?v=" + id},
                                      {"format", "mp3"},
                                      {"quality", "best"},
                                      {"outputPath", "Music"},
                                      {"title", "Song"},
                                      {"playlist", playlist}});
  };
  Reply up = start("up", {{"title", ".."}, {"index", 1}, {"count", 2}, {"id", "PLup"}});
  ASSERT_TRUE(up.ok) << up.error;
  // The reply comes when the download is accepted and the folder may appear a little later, hence
  // the wait.
  EXPECT_TRUE(test::eventually([&] { return fs::is_directory(root / "Music" / "Playlist PLup"); }));

  fs::create_directory_symlink(tmp.path(), root / "Music" / "Way Out");
  // A slash or a colon is cleaned out of the title, so all three arrive at the folder name "Way
  // Out", which is the link.
  for (const char* title : {"Way Out", "Way/Out", "Way: Out"}) {
    SCOPED_TRACE(title);
    Reply out = start("out", {{"title", title}, {"index", 1}, {"count", 1}});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, kOutsideServedFolder);
  }
  // The same playlist through the batch command: the batch is ok, but its one item must be refused
  // for the same reason.
  Reply batched = command("start_downloads",
                          {{"downloads", json::array({{{"downloadId", "b1"},
                                                       {"url", "http://127.0.0.1:1/watch?v=b1"},
                                                       {"format", "mp3"},
                                                       {"quality", "best"},
                                                       {"outputPath", "Music"},
                                                       {"title", "Song"},
                                                       {"playlist", {{"title", "Way Out"}, {"index", 1}, {"count", 1}}}}})}});
  ASSERT_TRUE(batched.ok) << batched.error;
  EXPECT_EQ(batched.value["accepted"].size(), 0u);
  EXPECT_EQ(batched.value["refused"][0]["error"], kOutsideServedFolder);
  // tmp is where the link leads, so anything written through it would show up here.
  for (const auto& entry : fs::directory_iterator(tmp.path())) {
    EXPECT_NE(entry.path().filename(), "larkspur-ytdlp");
    EXPECT_NE(entry.path().extension(), ".m3u8");
  }
}


// A watched playlist's folder is proven as a download's: when it is given,
// and again before each check queues what is new.
TEST_F(ServeFixture, WatchedPlaylistsStayInsideTheServedFolder) {
  fs::create_directories(home.tool_dir());
  // A fixture program takes the place of yt-dlp in the tool folder. It needs the execute
  // permission set on the next line to be run.
  fs::copy_file(fs::path(LARKSPUR_TEST_FIXTURES) / "downloads" / "watched", home.tool_dir() / "yt-dlp");
  fs::permissions(home.tool_dir() / "yt-dlp", fs::perms::owner_all);
  // Writes one JSON object per line, replacing the former list. n must stay below 10 for the ids
  // to keep their eleven characters, as in vid00000001.
  auto listing = [&](int n) {
    std::string text;
    for (int i = 1; i <= n; ++i) {
      text += json{{"id", "vid0000000" + std::to_string(i)}, {"title", "Song " + std::to_string(i)},
                   {"playlist_id", "PLserved"}, {"playlist_title", "Served"}}.dump() + "\n";
    }
    test::write_text(home.tool_dir() / "listing.jsonl", text);
  };
  // The list starts with one song, so that the second one added later is the only new entry.
  listing(1);
  auto add = [&](const std::string& folder) {
    return command("add_subscription", {{"url", "https://www.youtube.com/playlist?list=PLserved"},
                                        {"format", "mp3"}, {"quality", "best"}, {"outputPath", folder}});
  };
  for (const std::string& folder : std::vector<std::string>{tmp.path().string(), "Music/../..", "../"}) {
    SCOPED_TRACE(folder);
    Reply r = add(folder);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, kOutsideServedFolder);
  }
  Reply added = add("Music");
  ASSERT_TRUE(added.ok) << added.error;
  // A relative folder is stored as a full path under the canonical root.
  EXPECT_EQ(added.value["outputPath"], (fs::canonical(root) / "Music").string());
  const std::string id = added.value["id"];
  // Changing the folder later goes through the same proof as giving it at first.
  Reply moved = command("update_subscription", {{"id", id}, {"outputPath", tmp.path().string()}});
  EXPECT_EQ(moved.error, kOutsideServedFolder);

  // Its folder turned into a link out of the served folder: nothing is queued there.
  fs::create_directory_symlink(tmp.path(), root / "Music" / "Served");
  // Song 2 is now new and would be queued. The folder Served, named after the playlist's title, is
  // the link.
  listing(2);
  Reply checked = command("check_subscriptions", {{"id", id}});
  ASSERT_TRUE(checked.ok) << checked.error;
  // The check itself succeeds and counts nothing as new; the reason is kept on the subscription as
  // lastError.
  EXPECT_EQ(checked.value["newCount"], 0);
  Reply listed = command("list_subscriptions", json::object());
  EXPECT_EQ(listed.value[0]["lastError"], kOutsideServedFolder);
  // The recursive iterator does not follow folder links by default. That matters here, since
  // Served leads back to tmp and would otherwise make the walk circular.
  for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
    EXPECT_EQ(entry.path().filename().string().find("Song 2"), std::string::npos) << entry.path();
    EXPECT_NE(entry.path().extension(), ".m3u8") << entry.path();
  }
}


// A download kept as a folder of chapters comes as one zip of its files,
// stored as they are; a link in the folder leading out is left out.
TEST_F(ServeFixture, AChapterFolderComesAsAStoredZip) {
  // Named like a third chapter, so only its being a link that leads outside sets it apart.
  fs::create_symlink(tmp.path() / "outside.mp3", root / "Music" / "Long Mix" / "03 - Link.mp3");
  auto zip = get("/files/mix", {cookie()});
  ASSERT_EQ(zip.status, 200);
  // The zip takes the folder's name. It is plain ASCII, so both forms of the name agree except for
  // the encoded space.
  EXPECT_EQ(zip.header("content-disposition"), "attachment; filename=\"Long Mix.zip\"; filename*=UTF-8''Long%20Mix.zip");
  const fs::path saved = tmp.path() / "got.zip";
  test::write_text(saved, zip.body);
  // Read back by Python's zipfile: names, methods (0: stored), contents, CRCs.
  const std::string check = "python3 -c \"import sys, zipfile\n"
                            "z = zipfile.ZipFile(sys.argv[1])\n"
                            "assert z.testzip() is None\n"
                            "for i in z.infolist(): print(i.filename, i.compress_type, len(z.read(i)))\" '" +
                            saved.string() + "' > '" + (tmp.path() / "listing").string() + "'";
  // testzip returns the first entry with a bad checksum, or None. The assert then ends Python with
  // a failure code, which system passes on.
  ASSERT_EQ(std::system(check.c_str()), 0);
  // Each line is name, method and size. There is no third line, so the link was left out.
  EXPECT_EQ(test::read_text(tmp.path() / "listing"), "01 - Intro.mp3 0 1000\n02 - Outro \xC3\xA9.mp3 0 6\n");
  auto part = get("/files/mix", {cookie(), {"Range", "bytes=0-3"}});
  EXPECT_EQ(part.status, 206);
  // A zip begins with these four bytes, the mark of its first file header, so the range was cut
  // from the start of the archive.
  EXPECT_EQ(part.body, std::string("PK\x03\x04", 4));
}

}  // namespace
}  // namespace lk
