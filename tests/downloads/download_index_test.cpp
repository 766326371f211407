/*
 * Exercises the index that maps a folder and video id to a finished file's name, keeps that map in
 * a JSON file, and hands out output names that are not yet taken. An index comes from load(), with
 * a path or std::nullopt; record() adds an entry, lookup() turns it back into a path while the
 * file still exists, and save() writes the map out. The tests hold mutex() around record() and
 * lookup() and release it before save(). Name reservations work apart from the entries and last as
 * long as the returned object.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/json_util.hpp"
#include "downloads/download_index.hpp"
#include "support/temp_home.hpp"

namespace lk {
namespace {

namespace fs = std::filesystem;

TEST(DownloadIndex, BadFilesLoadEmptyAndTheNextSaveRepairsThem) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"array", "[1,2]"},
      {"number value", "{\"a\": 1}"},
      {"one bad member among good", "{\"a\": \"x\", \"b\": null}"},
      {"not JSON", "{"},
      {"not UTF-8", "{\"a\": \"\xFF\"}"},
      {"number", "42"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    const auto file = dir.path() / "download-index.json";
    test::write_text(file, text);
    auto idx = DownloadIndex::load(file);
    // Loading is all or nothing for values of the wrong type: the null beside a good string leaves
    // the index empty too.
    EXPECT_EQ(idx->size(), 0u);
    {
      std::lock_guard lk(idx->mutex());
      idx->record("/music", "abc", "Song.mp3");
    }
    idx->save();
    auto reread = parse_json(test::read_text(file));
    ASSERT_TRUE(reread && reread->is_object());
    // Only the entry just recorded is in the file, so nothing of the bad content was carried over.
    EXPECT_EQ(reread->size(), 1u);
  }
  auto missing = DownloadIndex::load(fs::path("/nonexistent/download-index.json"));
  EXPECT_EQ(missing->size(), 0u);
}

TEST(DownloadIndex, FileFormatEscapesTheSeparatorAndRoundTrips) {
  test::TempDir dir;
  const auto file = dir.path() / "sub" / "download-index.json";
  auto idx = DownloadIndex::load(file);
  idx->save();
  EXPECT_EQ(test::read_text(file), "{}");  // the first save creates the folder
  const std::string folder = dir.path().string();
  {
    std::lock_guard lk(idx->mutex());
    idx->record(folder, "vid1", "Title.mp3");
  }
  idx->save();
  const std::string text = test::read_text(file);
  EXPECT_NE(text.find("\\u0000vid1"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '}');
  EXPECT_FALSE(fs::exists(dir.path() / "sub" / "download-index.json.tmp"));

  // lookup() reports a path only if the file is on disk, so it has to be created before the
  // reloaded index is asked.
  test::write_text(dir.path() / "Title.mp3", "x");
  auto again = DownloadIndex::load(file);
  std::lock_guard lk(again->mutex());
  auto hit = again->lookup(folder, "vid1");
  ASSERT_TRUE(hit.path);
  EXPECT_EQ(*hit.path, (dir.path() / "Title.mp3").string());
  EXPECT_FALSE(hit.changed);
}

TEST(DownloadIndex, EntriesNamingAnythingButAPlainFileInTheFolderAreDroppedOnLoad) {
  // Each stored name points at a file that exists, so a trusted entry would
  // be reported as the finished download.
  test::TempDir dir;
  const fs::path folder = dir.path() / "music";
  fs::create_directories(folder / "sub");
  test::write_text(folder / "Song.mp3", "ok");
  test::write_text(folder / "sub" / "Inner.mp3", "x");
  test::write_text(dir.path() / "secret.txt", "x");
  // The embedded NUL case passes a length of 9 to keep the NUL after the 8 characters of
  // "Song.mp3". Code that read the name as a C string would stop there and find the real file.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"good", "Song.mp3"},
      {"parent", "../secret.txt"},
      {"nested", "sub/Inner.mp3"},
      {"absolute", (dir.path() / "secret.txt").string()},
      {"dot", "."},
      {"dotdot", ".."},
      {"empty", ""},
      {"embedded nul", std::string("Song.mp3\0", 9) + "/../x"},
      {"trailing slash", "sub/"},
  };
  ojson doc = ojson::object();
  // Keys come from index_key(), the same form lookup() uses, so a miss below is due to the name
  // and not to a key that fails to match.
  for (const auto& [id, name] : entries) doc[index_key(folder.string(), id)] = name;
  const fs::path file = dir.path() / "download-index.json";
  test::write_text(file, doc.dump());

  auto idx = DownloadIndex::load(file);
  // A bad name costs only its own entry; the good one beside it survives.
  EXPECT_EQ(idx->size(), 1u);
  std::lock_guard lk(idx->mutex());
  for (const auto& [id, name] : entries) {
    SCOPED_TRACE(id);
    auto hit = idx->lookup(folder.string(), id);
    if (id == "good") {
      ASSERT_TRUE(hit.path);
      EXPECT_EQ(*hit.path, (folder / "Song.mp3").string());
    } else {
      EXPECT_FALSE(hit.path);
    }
  }
}

TEST(DownloadIndex, StaleEntryIsRemovedOnLookup) {
  test::TempDir dir;
  auto idx = DownloadIndex::load(std::nullopt);
  std::lock_guard lk(idx->mutex());
  idx->record(dir.path().string(), "gone", "Gone.mp3");
  auto miss = idx->lookup(dir.path().string(), "gone");
  EXPECT_FALSE(miss.path);
  // changed tells the caller that the lookup itself removed an entry, so the stored file is now
  // out of date.
  EXPECT_TRUE(miss.changed);
  auto again = idx->lookup(dir.path().string(), "gone");
  EXPECT_FALSE(again.changed);  // nothing left to remove
}

TEST(DownloadIndex, SymlinkedFolderSharesAKey) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  test::write_text(dir.path() / "real" / "Song.mp3", "x");
  EXPECT_EQ(index_key((dir.path() / "real").string(), "id"), index_key((dir.path() / "link").string(), "id"));
  // Dot-dot parts are resolved as well, so different spellings of one folder share an entry.
  EXPECT_EQ(index_key((dir.path() / "real" / ".." / "real").string(), "id"),
            index_key((dir.path() / "real").string(), "id"));
  auto idx = DownloadIndex::load(std::nullopt);
  std::lock_guard lk(idx->mutex());
  idx->record((dir.path() / "real").string(), "id", "Song.mp3");
  auto hit = idx->lookup((dir.path() / "link").string(), "id");
  ASSERT_TRUE(hit.path);
  EXPECT_EQ(*hit.path, (dir.path() / "link" / "Song.mp3").string());  // joined with the folder as given
}

TEST(DownloadIndex, KeysForMissingAndRelativeFolders) {
  const std::string key = index_key("/no/such/folder", "v");
  // A folder that does not exist still gets a key, from its path as given. The NUL is appended as
  // a char because inside a literal it would end the string.
  EXPECT_EQ(key, std::string("/no/such/folder") + '\0' + "v");
  const std::string rel = index_key("no-such-relative", "v");
  EXPECT_EQ(rel, (fs::current_path() / "no-such-relative").string() + '\0' + "v");
}

TEST(DownloadIndex, ReservationsNumberUpAndReleaseOnDrop) {
  test::TempDir dir;
  const std::string folder = dir.path().string();
  auto idx = DownloadIndex::load(std::nullopt);
  auto a = idx->reserve_file_name(folder, "x", "mp3");
  auto b = idx->reserve_file_name(folder, "x", "mp3");
  auto c = idx->reserve_file_name(folder, "x", "mp3");
  EXPECT_EQ(a.stem(), "x");
  EXPECT_EQ(b.stem(), "x (2)");
  EXPECT_EQ(c.stem(), "x (3)");
  EXPECT_NE(a.key(), b.key());

  // Dropped while the file is absent: the plain name is free again.
  std::string key_a = a.key();
  // Assigning an empty reservation releases the name a held, which is why its key was copied
  // first.
  a = FileNameReservation();
  EXPECT_FALSE(idx->is_reserved(key_a));
  // This reservation is a temporary, released at the end of the statement. Below, only the file on
  // disk keeps the plain name from being given out.
  EXPECT_EQ(idx->reserve_file_name(folder, "x", "mp3").stem(), "x");

  // A file of that name now exists: it is skipped.
  test::write_text(dir.path() / "x.mp3", "done");
  auto d = idx->reserve_file_name(folder, "x", "mp3");
  EXPECT_EQ(d.stem(), "x (4)");  // (2) and (3) are still held
  // Names are compared with their extension: x.m4a is free although x.mp3 exists.
  auto other_ext = idx->reserve_file_name(folder, "x", "m4a");
  EXPECT_EQ(other_ext.stem(), "x");
}

TEST(DownloadIndex, LongBasesAreCutAtCharacterBoundariesBeforeTheSuffix) {
  test::TempDir dir;
  auto idx = DownloadIndex::load(std::nullopt);
  const std::string base250(250, 'a');
  auto first = idx->reserve_file_name(dir.path().string(), base250, "mp3");
  auto second = idx->reserve_file_name(dir.path().string(), base250, "mp3");
  EXPECT_EQ(first.stem(), base250);
  // The suffix " (2)" takes 4 bytes, so the base is cut to 246 and the stem stays at 250.
  EXPECT_EQ(second.stem(), std::string(246, 'a') + " (2)");

  // 245 ASCII bytes then a 3-byte character: the cut to 246 would split it.
  const std::string multibyte = std::string(245, 'b') + "\xE2\x82\xAC" + "tail";
  EXPECT_EQ(cut_stem(multibyte, 246), std::string(245, 'b'));
  // Trailing white space left by a cut goes; without a cut it stays.
  EXPECT_EQ(cut_stem(std::string(240, 'c') + "      xyzxyzxyz", 246), std::string(240, 'c'));
  EXPECT_EQ(cut_stem("short ", 246), "short ");
}

TEST(DownloadIndex, ConcurrentSavesLeaveAValidCompleteFile) {
  test::TempDir dir;
  const auto file = dir.path() / "download-index.json";
  auto idx = DownloadIndex::load(file);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        {
          std::lock_guard lk(idx->mutex());
          // Ids never collide, as i stays below 100: thread 0 records id0 to id49, thread 7 id700
          // to id749. That makes 8 * 50 = 400 entries.
          idx->record("/f", "id" + std::to_string(t * 100 + i), "n.mp3");
        }
        // Saving outside the lock lets saves from different threads overlap.
        idx->save();
      }
    });
  }
  for (auto& th : threads) th.join();
  auto parsed = parse_json(test::read_text(file));
  ASSERT_TRUE(parsed && parsed->is_object());
  // The count also catches a slow save that puts an older, smaller map over a newer one.
  EXPECT_EQ(parsed->size(), 400u);
  EXPECT_EQ(DownloadIndex::load(file)->size(), 400u);
}

TEST(DownloadIndex, SaveFailureIsReportedAndKeepsThePreviousFile) {
  test::TempDir dir;
  const auto file = dir.path() / "download-index.json";
  auto idx = DownloadIndex::load(file);
  {
    std::lock_guard lk(idx->mutex());
    idx->record("/f", "one", "1.mp3");
  }
  idx->save();
  // A folder cannot be opened for writing as a file, so the save fails before it touches the real
  // index.
  fs::create_directories(dir.path() / "download-index.json.tmp");  // blocks the temporary file
  {
    std::lock_guard lk(idx->mutex());
    idx->record("/f", "two", "2.mp3");
  }
  testing::internal::CaptureStderr();
  idx->save();
  const std::string err = testing::internal::GetCapturedStderr();
  // rfind with position 0 matches only at the start, so this checks the prefix of the message.
  EXPECT_EQ(err.rfind("download-index: save failed: ", 0), 0u) << err;
  EXPECT_EQ(DownloadIndex::load(file)->size(), 1u);
  fs::remove(dir.path() / "download-index.json.tmp");
  idx->save();  // the next save tries again
  // The failed save lost nothing in memory: "two" was still held, and this save wrote both entries
  // without a new record().
  EXPECT_EQ(DownloadIndex::load(file)->size(), 2u);
}

}  // namespace
}  // namespace lk
