// The application's command table is the contract with the page: every
// command by its exact name, with its argument keys (as on the wire), their
// types and whether each may be left out. A renamed key, a changed type or an
// optional argument made required breaks the page and must break this test.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "commands/command_list.hpp"

namespace lk {
namespace {

std::string describe(const std::vector<ArgDecl>& args) {
  std::string out;
  for (const ArgDecl& a : args) {
    if (!out.empty()) out += ", ";
    out += std::string(a.key) + ":";
    switch (a.type) {
      case ArgType::String: out += "text"; break;
      case ArgType::Bool: out += "bool"; break;
      case ArgType::UInt: out += "uint"; break;
      case ArgType::Any: out += "any"; break;
    }
    if (a.optional) out += "?";
  }
  return out;
}

TEST(CommandTable, ListsEveryCommandWithItsArgumentKeysTypesAndOptionality) {
  // name -> "key:type" in declaration order; "?" marks an optional argument.
  const std::map<std::string, std::string> expected = {
      {"start_download",
       "downloadId:text, url:text, format:text, quality:text, outputPath:text, title:text?, "
       "embedThumbnail:bool?, audioQuality:text?, embedMetadata:bool?, tags:any?, squareCover:bool?, playlist:any?, splitChapters:bool?"},
      {"start_downloads", "downloads:any"},
      {"cancel_download", "downloadId:text"},
      {"get_downloads", ""},
      {"resume_download", "downloadId:text"},
      {"remove_download", "downloadId:text, deleteFiles:bool?"},
      {"get_video_info", "url:text"},
      {"get_quick_video_info", "url:text"},
      {"get_available_formats", "url:text"},
      {"search_youtube", "query:text, limit:uint?"},
      {"get_playlist_info", "url:text"},
      {"add_subscription",
       "url:text, format:text, quality:text, outputPath:text, audioQuality:text?, onlyNew:bool?, titleFilter:text?, "
       "embedThumbnail:bool?, embedMetadata:bool?, squareCover:bool?"},
      {"list_subscriptions", ""},
      {"update_subscription",
       "id:text, format:text?, quality:text?, audioQuality:text?, outputPath:text?, titleFilter:text?, "
       "embedThumbnail:bool?, embedMetadata:bool?, squareCover:bool?, paused:bool?"},
      {"remove_subscription", "id:text"},
      {"check_subscriptions", "id:text?"},
      {"load_settings", ""},
      {"save_settings", "settings:any"},
      {"select_folder", ""},
      {"open_folder", "path:text"},
      {"open_file", "path:text"},
      {"list_folders", "path:text?"},
      {"check_ytdlp", ""},
      {"install_ytdlp", ""},
      {"ensure_ytdlp", ""},
      {"check_for_ytdlp_update", ""},
      {"apply_ytdlp_update", ""},
      {"ensure_deno", ""},
      {"ensure_ffmpeg", ""},
      {"install_ffmpeg", ""},
  };
  const CommandTable& table = command_table();

  std::map<std::string, std::string> actual;
  for (std::string_view name : table.names()) {
    const Command* command = table.find(name);
    ASSERT_NE(command, nullptr) << name;
    actual[std::string(name)] = describe(command->args);
  }
  EXPECT_EQ(actual.size(), expected.size());
  for (const auto& [name, args] : expected) {
    auto it = actual.find(name);
    if (it == actual.end()) {
      ADD_FAILURE() << "missing command " << name;
    } else {
      EXPECT_EQ(it->second, args) << name;
    }
  }
  for (const auto& [name, args] : actual) EXPECT_EQ(expected.count(name), 1u) << "unexpected command " << name;
}

}  // namespace
}  // namespace lk
