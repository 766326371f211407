// The pure parts of the HTTP client: form encoding, charset parameters,
// decoding bodies and status lines.
#include <gtest/gtest.h>

#include "core/http.hpp"

namespace lk::http {
namespace {

TEST(HttpFormEncode, EncodesLikeAnHtmlForm) {
  // A space becomes a plus, so a literal plus has to be escaped: "a&b=c+d" gives "a%26b%3Dc%2Bd".
  // Escaping works on bytes, not characters, so the two bytes of one accented letter give %C3%A4.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a b", "a+b"},
      {"lofi hip hop", "lofi+hip+hop"},
      {"a&b=c+d", "a%26b%3Dc%2Bd"},
      {"*-._~", "*-._%7E"},
      {"\xC3\xA4/?#", "%C3%A4%2F%3F%23"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(form_encode(in), want) << in;
}

TEST(HttpCharset, ReadsTheCharsetParameter) {
  // The result is lower-cased and loses its quotes and trailing blanks. A semicolon inside quotes
  // does not end a parameter: the charset=x within the quoted name is passed over and utf-16le is
  // found. A missing and an empty charset both give "".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"text/html; charset=UTF-8", "utf-8"},
      {"text/plain;charset=\"ISO-8859-1\"", "iso-8859-1"},
      {"application/json", ""},
      {"", ""},
      {"text/plain; format=flowed; CharSet=KOI8-R ", "koi8-r"},
      {"text/plain; name=\"a;charset=x\"; charset=utf-16le", "utf-16le"},
      {"text/plain; broken; charset=shift_jis", "shift_jis"},
      {"text/plain; charset=", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(charset_of(in), want) << in;
}

TEST(HttpCharset, DecodesDeclaredCharsetsToUtf8) {
  struct Case {
    std::string_view bytes, charset, want;
  };
  // Undecodable input becomes U+FFFD and decoding goes on behind it; an unknown charset name is
  // treated as UTF-8. The rows with an explicit length hold NUL bytes, at which a plain literal
  // would be cut short.
  const Case cases[] = {
      {"caf\xE9", "iso-8859-1", "caf\xC3\xA9"},
      {"\x80 5", "windows-1252", "\xE2\x82\xAC 5"},
      {"\x80", "us-ascii", "\xE2\x82\xAC"},  // read as windows-1252, like browsers
      {"\x93\xFA\x96\x7B", "shift_jis", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"\xC1\xC2", "koi8-r", "\xD0\xB0\xD0\xB1"},
      {"ok \xFF end", "utf-8", "ok \xEF\xBF\xBD end"},
      {"ok \xFF end", "", "ok \xEF\xBF\xBD end"},
      {"plain \xFF", "no-such-charset", "plain \xEF\xBF\xBD"},
      {"\xEF\xBB\xBFhi", "", "hi"},                           // UTF-8 byte-order mark dropped
      {std::string_view("\xFF\xFEh\0i\0", 6), "", "hi"},      // UTF-16LE by its mark
      {std::string_view("a\0\x00\xD8z\0", 6), "utf-16le", "a\xEF\xBF\xBDz"},  // lone surrogate
      {"\x82\xA0\xFF\x82\xA0", "shift_jis", "\xE3\x81\x82\xEF\xBF\xBD\xE3\x81\x82"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_charset(c.bytes, c.charset), c.want) << c.charset;
  }
}

TEST(HttpResponse, TextFollowsContentTypeAndStatusLineUsesCanonicalPhrases) {
  Response r;
  r.content_type = "text/plain; charset=iso-8859-1";
  r.body = "na\xEFve";
  EXPECT_EQ(r.text(), "na\xC3\xAFve");

  // The server's reason counts only for a status without a phrase of its own: 404 ignores "Nope",
  // 299 keeps "Custom". With neither, 599 stands alone, without a trailing space.
  const std::tuple<long, std::string_view, std::string_view> lines[] = {
      {200, "", "200 OK"},
      {404, "", "404 Not Found"},
      {404, "Nope", "404 Not Found"},
      {500, "Oops", "500 Internal Server Error"},
      {299, "Custom", "299 Custom"},
      {599, "", "599"},
  };
  for (const auto& [status, reason, want] : lines) {
    Response x;
    x.status = status;
    x.reason = std::string(reason);
    EXPECT_EQ(x.status_line(), want);
  }
}

}  // namespace
}  // namespace lk::http
