/*
 * Checks the agent protocol's text functions against tables: ParseRequest, which reads one JSON
 * line into a TAgentRequest, JsonQuote, FormatRtt, HopJson, and the event builders that assemble
 * output lines from them. Each table test loops over its cases and labels failures with a case
 * name or value. Parsing also runs on a thread with a small stack to show that deep nesting does
 * not recurse. JsonQuote is checked against every Unicode scalar value and read back through
 * ParseRequest, and FormatRtt runs under a comma-decimal locale to show that it ignores the C
 * locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/Agent.Protocol.h"
#include "platform/Platform.Thread.h"

namespace ostrel {
namespace {

using namespace std::string_literals;

// What a line should parse into; fields not named keep their fresh values.
struct TExpected {
  // The defaults are what ParseRequest leaves in a field the line does not fill; ExpectRequest
  // compares every field, so a case naming only Id and Cmd also checks that the rest are empty,
  // zero or false.
  std::string Id = "";
  std::string Cmd = "";
  std::string Host = "";
  std::string Mode = "";
  std::string Network = "";
  std::int32_t MaxHops = 0;
  std::int32_t Queries = 0;
  bool IPv6 = false;
};

// Name labels failures through SCOPED_TRACE; Expected is read only when Valid is true.
struct TParseCase {
  const char* Name;
  std::string Line;
  bool Valid;
  TExpected Expected;
};

// {"id":"1","cmd":"trace", + Members + }: the integer, ipv6 and text rules
// seen in an otherwise valid request.
std::string Trace(const std::string& Members) {
  return R"({"id":"1","cmd":"trace",)" + Members + "}";
}

// The expected result of a Trace line in which only MaxHops departs from its default; Queries
// stays 0 and the texts stay empty.
TExpected Hops(std::int32_t MaxHops) { return {.Id = "1", .Cmd = "trace", .MaxHops = MaxHops}; }

// Parses Case.Line into a request that already holds stale values, then checks the result and, for
// a valid line, all eight fields.
void ExpectRequest(const TParseCase& Case) {
  SCOPED_TRACE(Case.Name);
  TAgentRequest Request;
  // Together with MaxHops = 9, shows that a successful parse resets every field the line leaves
  // out instead of keeping the old value.
  Request.Host = "left over";  // must be reset
  Request.MaxHops = 9;
  ASSERT_EQ(ParseRequest(Case.Line, Request), Case.Valid);
  if (!Case.Valid)
    return;
  // id and cmd accept a string or a number's literal as written; host, mode and network do too
  // (1.50 stays "1.50", 1e400 stays "1e400"), while true, null, arrays and objects leave them
  // empty. Only top-level members count, keys match by exact case, and for a repeated key the
  // first occurrence decides.
  EXPECT_EQ(Request.Id, Case.Expected.Id);
  EXPECT_EQ(Request.Cmd, Case.Expected.Cmd);
  EXPECT_EQ(Request.Host, Case.Expected.Host);
  EXPECT_EQ(Request.Mode, Case.Expected.Mode);
  EXPECT_EQ(Request.Network, Case.Expected.Network);
  EXPECT_EQ(Request.MaxHops, Case.Expected.MaxHops);
  EXPECT_EQ(Request.Queries, Case.Expected.Queries);
  EXPECT_EQ(Request.IPv6, Case.Expected.IPv6);
}

TEST(ProtocolParseRequest, FieldsAndValidity) {
  // Worked integer rule for maxHops and queries: the number is rounded half to even (2.5 → 2, 3.5
  // → 4, -2.5 → -2, -0.5 → 0, 30.7 → 31), then clamped to -1000..1000 (5000 and 999.5 → 1000,
  // -1000.5 and -18446744073709551617 → -1000). A literal beyond double range gives 0, as do
  // strings, true, null and arrays; a long literal with a finite value counts (1, 399 zeros, e-398
  // → 10). ipv6 is true only for the literal true.
  const TParseCase Cases[] = {
      {"minimal", R"({"id":"1","cmd":"hello"})", true, {.Id = "1", .Cmd = "hello"}},
      {"every field",
       R"({"id":"a7","cmd":"trace","host":"example.org","mode":"icmp","network":"192.168.1.0/24",)"
       R"("maxHops":30,"queries":3,"ipv6":true})",
       true,
       {"a7", "trace", "example.org", "icmp", "192.168.1.0/24", 30, 3, true}},
      {"spaces around the object", " \t {\"id\":\"1\",\"cmd\":\"hello\"} \r\n ", true, {.Id = "1", .Cmd = "hello"}},
      {"spaces inside", R"({ "id" : "1" , "cmd" : "hello" })", true, {.Id = "1", .Cmd = "hello"}},
      {"unknown members ignored", R"({"x":[1,{"y":null}],"id":"1","cmd":"arp","z":false})", true,
       {.Id = "1", .Cmd = "arp"}},

      // Numbers as text keep their literal.
      {"id as number", R"({"id":5,"cmd":"hello"})", true, {.Id = "5", .Cmd = "hello"}},
      {"number literals kept", Trace(R"("host":1.50,"mode":-3e2,"network":1E+05)"), true,
       {.Id = "1", .Cmd = "trace", .Host = "1.50", .Mode = "-3e2", .Network = "1E+05"}},
      {"literal beyond double", R"({"id":1e400,"cmd":-0.0})", true, {.Id = "1e400", .Cmd = "-0.0"}},
      {"several literals beyond double, in order",
       Trace(R"("a":[1e999,2,3e999],"host":4e999,"mode":5,"network":-6E+999,"maxHops":7e999)"), true,
       {.Id = "1", .Cmd = "trace", .Host = "4e999", .Mode = "5", .Network = "-6E+999"}},
      {"id 400 digits", R"({"id":)" + std::string(400, '9') + R"(,"cmd":"x"})", true,
       {.Id = std::string(400, '9'), .Cmd = "x"}},
      {"malformed literal beyond double", R"({"id":1e400e5,"cmd":"x"})", false, {}},

      // Texts from other values are empty.
      {"id empty", R"({"id":"","cmd":"hello"})", false, {}},
      {"id null", R"({"id":null,"cmd":"hello"})", false, {}},
      {"id object", R"({"id":{"a":"b"},"cmd":"hello"})", false, {}},
      {"id empty object", R"({"id":{},"cmd":"hello"})", false, {}},
      {"id array", R"({"id":["1"],"cmd":"hello"})", false, {}},
      {"id true", R"({"id":true,"cmd":"hello"})", false, {}},
      {"no cmd", R"({"id":"1"})", false, {}},
      {"no id", R"({"cmd":"hello"})", false, {}},
      {"wrong types leave texts empty", Trace(R"("host":true,"mode":null,"network":["10.0.0.0/8"])"), true,
       {.Id = "1", .Cmd = "trace"}},
      {"nested members fill nothing", Trace(R"("sub":{"host":"h","maxHops":5},"list":["host","h"])"), true,
       {.Id = "1", .Cmd = "trace"}},

      // Keys: exact case, first occurrence counts.
      {"key Id", R"({"Id":"1","cmd":"hello"})", false, {}},
      {"key CMD", R"({"id":"1","CMD":"hello"})", false, {}},
      {"key maxhops", Trace(R"("maxhops":5,"IPv6":true)"), true, Hops(0)},
      {"duplicate id", R"({"id":"1","cmd":"hello","id":"2"})", true, {.Id = "1", .Cmd = "hello"}},
      {"duplicate id, first null", R"({"id":null,"cmd":"hello","id":"2"})", false, {}},
      {"duplicate maxHops", Trace(R"("maxHops":5,"maxHops":7)"), true, Hops(5)},
      {"key with NUL", "{\"id\\u0000\":\"1\",\"cmd\":\"hello\"}", false, {}},

      // The integer rule.
      {"maxHops string", Trace(R"("maxHops":"30")"), true, Hops(0)},
      {"maxHops 30.7", Trace(R"("maxHops":30.7)"), true, Hops(31)},
      {"maxHops 2.5", Trace(R"("maxHops":2.5)"), true, Hops(2)},
      {"maxHops 3.5", Trace(R"("maxHops":3.5)"), true, Hops(4)},
      {"maxHops -2.5", Trace(R"("maxHops":-2.5)"), true, Hops(-2)},
      {"maxHops -0.5", Trace(R"("maxHops":-0.5)"), true, Hops(0)},
      {"maxHops 0.5000001", Trace(R"("maxHops":0.5000001)"), true, Hops(1)},
      {"maxHops -7", Trace(R"("maxHops":-7)"), true, Hops(-7)},
      {"maxHops 5000", Trace(R"("maxHops":5000)"), true, Hops(1000)},
      {"maxHops 1000000", Trace(R"("maxHops":1000000)"), true, Hops(1000)},
      {"maxHops 999.5", Trace(R"("maxHops":999.5)"), true, Hops(1000)},
      {"maxHops -1000.5", Trace(R"("maxHops":-1000.5)"), true, Hops(-1000)},
      {"maxHops 3e1", Trace(R"("maxHops":3e1)"), true, Hops(30)},
      {"maxHops 1e400", Trace(R"("maxHops":1e400)"), true, Hops(0)},
      {"maxHops -1e400", Trace(R"("maxHops":-1e400)"), true, Hops(0)},
      {"maxHops 1e-400", Trace(R"("maxHops":1e-400)"), true, Hops(0)},
      {"maxHops 400 digits, beyond double", Trace(R"("maxHops":)" + std::string(400, '9')), true, Hops(0)},
      {"maxHops 400 digits, finite", Trace(R"("maxHops":1)" + std::string(399, '0') + "e-398"), true, Hops(10)},
      {"maxHops 20 digits", Trace(R"("maxHops":-18446744073709551617)"), true, Hops(-1000)},
      {"maxHops true", Trace(R"("maxHops":true)"), true, Hops(0)},
      {"maxHops null", Trace(R"("maxHops":null)"), true, Hops(0)},
      {"maxHops array", Trace(R"("maxHops":[30])"), true, Hops(0)},
      {"queries", Trace(R"("queries":2.5,"maxHops":1.5)"), true,
       {.Id = "1", .Cmd = "trace", .MaxHops = 2, .Queries = 2}},

      // ipv6 only for the literal true.
      {"ipv6 false", Trace(R"("ipv6":false)"), true, Hops(0)},
      {"ipv6 string", Trace(R"("ipv6":"true")"), true, Hops(0)},
      {"ipv6 number", Trace(R"("ipv6":1)"), true, Hops(0)},
      {"ipv6 in array", Trace(R"("ipv6":[true])"), true, Hops(0)},

      // Not an object, or not only one.
      {"array", R"([{"id":"1","cmd":"hello"}])", false, {}},
      {"bare string", R"("hello")", false, {}},
      {"bare number", "5", false, {}},
      {"null", "null", false, {}},
      {"two objects", R"({"id":"1","cmd":"hello"}{"id":"2","cmd":"hello"})", false, {}},
      {"object then text", R"({"id":"1","cmd":"hello"} x)", false, {}},
      {"NUL after the object", "{\"id\":\"1\",\"cmd\":\"hello\"}\0"s, false, {}},
      {"NUL inside the object", "{\"id\":\"1\",\0\"cmd\":\"hello\"}"s, false, {}},
      {"empty", "", false, {}},
      {"only spaces", "   ", false, {}},

      // Not well-formed JSON.
      {"cut off", R"({"id":"1","cmd":"hello")", false, {}},
      {"trailing comma", R"({"id":"1","cmd":"hello",})", false, {}},
      {"comment", R"({"id":"1","cmd":"hello"/**/})", false, {}},
      {"single quotes", R"({'id':'1','cmd':'hello'})", false, {}},
      {"leading zero", R"({"id":01,"cmd":"hello"})", false, {}},
      {"plus sign", R"({"id":+1,"cmd":"hello"})", false, {}},
      {"NaN", R"({"id":"1","cmd":"hello","maxHops":NaN})", false, {}},
      {"Infinity", R"({"id":"1","cmd":"hello","maxHops":Infinity})", false, {}},
      {"raw control character", "{\"id\":\"a\tb\",\"cmd\":\"hello\"}", false, {}},
      {"bad escape", R"({"id":"\x41","cmd":"hello"})", false, {}},
      {"byte order mark", "\xEF\xBB\xBF{\"id\":\"1\",\"cmd\":\"hello\"}", false, {}},

      // Escapes decode; every text that arrives is valid UTF-8.
      {"escapes", R"({"id":"a\"b\\c\/d\n\u00e9\u20AC","cmd":"\ud83d\ude00"})", true,
       {.Id = "a\"b\\c/d\n\xC3\xA9\xE2\x82\xAC", .Cmd = "\xF0\x9F\x98\x80"}},
      {"escaped NUL", R"({"id":"a\u0000b","cmd":"hello"})", true, {.Id = "a\0b"s, .Cmd = "hello"}},
      {"raw UTF-8", "{\"id\":\"\xC3\xA9\xE2\x80\xA8\xF4\x8F\xBF\xBF\",\"cmd\":\"hello\"}", true,
       {.Id = "\xC3\xA9\xE2\x80\xA8\xF4\x8F\xBF\xBF", .Cmd = "hello"}},
      {"lone low surrogate escape", R"({"id":"\udc00","cmd":"hello"})", false, {}},
      {"lone high surrogate escape", R"({"id":"\ud800","cmd":"hello"})", false, {}},
      {"high surrogate, then no low", R"({"id":"\ud800\u0041","cmd":"hello"})", false, {}},
      {"lone surrogate in an ignored member", R"({"id":"1","cmd":"hello","x":["\udfff"]})", false, {}},
      {"overlong slash", "{\"id\":\"\xC0\xAF\",\"cmd\":\"hello\"}", false, {}},
      {"overlong three bytes", "{\"id\":\"\xE0\x80\xAF\",\"cmd\":\"hello\"}", false, {}},
      {"encoded surrogate", "{\"id\":\"\xED\xA0\x80\",\"cmd\":\"hello\"}", false, {}},
      {"beyond U+10FFFF", "{\"id\":\"\xF4\x90\x80\x80\",\"cmd\":\"hello\"}", false, {}},
      {"stray continuation byte", "{\"id\":\"\x80\",\"cmd\":\"hello\"}", false, {}},
      {"cut-off sequence", "{\"id\":\"\xE2\x82\",\"cmd\":\"hello\"}", false, {}},
      {"byte FF", "{\"id\":\"1\",\"cmd\":\"hello\",\"x\":\"\xFF\"}", false, {}},
      {"invalid byte in a key", "{\"\xFF\":1,\"id\":\"1\",\"cmd\":\"hello\"}", false, {}},
      {"invalid byte outside strings", "{\"id\":\"1\",\"cmd\":\"hello\"}\xC3\xA9", false, {}},
  };
  // Each case is checked on its own; an ASSERT failing inside ExpectRequest ends only that call,
  // so the remaining cases still run.
  for (const TParseCase& Case : Cases)
    ExpectRequest(Case);
}

// Parses lines on a thread with a small stack: the parser must not recurse
// per nesting level, or the deep lines would overflow it.
class TParseThread : public TThread {
public:
  // 256 * 1024 is the small stack the thread is started with.
  explicit TParseThread(const std::vector<std::string>& Lines) : TThread(256 * 1024), FLines(Lines) {}
  // Waits for Execute before the result vectors it fills are destroyed.
  ~TParseThread() override { WaitFor(); }
  // Filled only by Execute and read by the test only after WaitFor, so the thread and the test
  // never touch them at the same time.
  std::vector<TAgentRequest> FRequests;
  std::vector<bool> FValid;

protected:
  void Execute() override {
    for (const std::string& Line : FLines) {
      TAgentRequest Request;
      // FValid[i] and FRequests[i] belong to Lines[i]; the request is stored even when parsing
      // failed.
      FValid.push_back(ParseRequest(Line, Request));
      FRequests.push_back(Request);
    }
  }

private:
  // Held by reference, so the caller's vector must outlive the thread.
  const std::vector<std::string>& FLines;
};

TEST(ProtocolParseRequest, DeepNestingOnSmallStack) {
  constexpr std::size_t kLineLimit = 65536;
  std::string Objects;
  // Appends the 5-byte opener while the next one still fits: 13107 unclosed objects, 65535 bytes.
  while (Objects.size() + 5 <= kLineLimit)
    Objects += "{\"a\":";
  // Deep enough that recursing once per level would overflow the 256 KiB stack.
  const std::size_t Depth = 30000;
  const std::vector<std::string> Lines = {
      std::string(kLineLimit - 1, '['),
      Objects,
      // Closed deep nesting in an ignored member leaves a valid request.
      R"({"id":"1","cmd":"arp","deep":)" + std::string(Depth, '[') + std::string(Depth, ']') + "}",
      R"({"id":"1","cmd":"arp","deep":)" + std::string(Depth, '[') + std::string(Depth - 1, ']') + "}",
  };
  TParseThread Thread(Lines);
  Thread.Start();
  Thread.WaitFor();
  ASSERT_EQ(Thread.FValid.size(), Lines.size());
  // Both unclosed runs, 65535 brackets or 13107 objects, must be rejected instead of overflowing
  // the stack.
  EXPECT_FALSE(Thread.FValid[0]);
  EXPECT_FALSE(Thread.FValid[1]);
  EXPECT_TRUE(Thread.FValid[2]);
  EXPECT_EQ(Thread.FRequests[2].Cmd, "arp");
  // One bracket left open inside the ignored member makes the whole line invalid.
  EXPECT_FALSE(Thread.FValid[3]);
}

TEST(ProtocolJsonQuote, Table) {
  const struct {
    std::string Text;
    std::string Quoted;
  } Cases[] = {
      {"", R"("")"},
      {"abc 123", R"("abc 123")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\0"s, R"("\u0000")"},
      {"\x01\x07\x0B\x0E\x1F", R"("\u0001\u0007\u000b\u000e\u001f")"},
      {"/ \x7F", "\"/ \x7F\""},
      {"\xC3\xA9", "\"\xC3\xA9\""},                                 // e with acute accent
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9", R"("a\u2028b\u2029")"},  // line and paragraph separator
      {"\xE2\x80\xA7\xE2\x80\xAA", "\"\xE2\x80\xA7\xE2\x80\xAA\""},  // their neighbours
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      // Bytes that are no UTF-8 become U+FFFD, one per byte.
      {"\xFF", "\"\xEF\xBF\xBD\""},
      {"a\xC0\xAF" "b", "\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xE2\x82\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\\\"\""},
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\x80\xC3", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(JsonQuote(Case.Text), Case.Quoted) << "text of " << Case.Text.size() << " bytes";
}

// Encodes one code point as UTF-8, chosen by range: below 0x80 one byte, below 0x800 two, below
// 0x10000 three, else four. Example: U+20AC gives 0xE0 | 2 = 0xE2, then 0x80 | 2 = 0x82, then 0x80
// | 0x2C = 0xAC.
std::string Utf8(char32_t CodePoint) {
  std::string Out;
  if (CodePoint < 0x80) {
    Out += static_cast<char>(CodePoint);
  } else if (CodePoint < 0x800) {
    Out += static_cast<char>(0xC0 | (CodePoint >> 6));
    Out += static_cast<char>(0x80 | (CodePoint & 0x3F));
  } else if (CodePoint < 0x10000) {
    Out += static_cast<char>(0xE0 | (CodePoint >> 12));
    Out += static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (CodePoint & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (CodePoint >> 18));
    Out += static_cast<char>(0x80 | ((CodePoint >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (CodePoint & 0x3F));
  }
  return Out;
}

// Every Unicode scalar value against the table, which is written for UTF-16
// code units: a character outside the BMP is two surrogate halves there, and
// those are written unchanged.
TEST(ProtocolJsonQuote, EveryCharacterAsTheTableSays) {
  // Counts every mismatch but reports only the first five, so a broken table does not flood the
  // output.
  int Mismatches = 0;
  // 0x110000 values less the 2048 surrogates: 1112064 code points checked.
  for (char32_t C = 0; C <= 0x10FFFF; ++C) {
    // Surrogates cannot appear as UTF-8 text; encoded, they would become U+FFFD, as the table test
    // shows.
    if (C >= 0xD800 && C <= 0xDFFF)
      continue;
    std::string Expected;
    switch (C) {
    case 0x22: Expected = "\\\""; break;
    case 0x5C: Expected = "\\\\"; break;
    case 0x08: Expected = "\\b"; break;
    case 0x09: Expected = "\\t"; break;
    case 0x0A: Expected = "\\n"; break;
    case 0x0C: Expected = "\\f"; break;
    case 0x0D: Expected = "\\r"; break;
    default:
      if (C < 0x20 || C == 0x2028 || C == 0x2029) {
        char Escape[16];
        std::snprintf(Escape, sizeof Escape, "\\u%04x", static_cast<unsigned>(C));
        Expected = Escape;
      } else {
        Expected = Utf8(C);
      }
    }
    // ++Mismatches runs only when the output differs, because && stops at a match.
    if (JsonQuote(Utf8(C)) != "\"" + Expected + "\"" && ++Mismatches <= 5)
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(C);
  }
  EXPECT_EQ(Mismatches, 0);
}

// What JsonQuote writes reads back as the same text.
TEST(ProtocolJsonQuote, ReadsBackThroughParseRequest) {
  std::string AllControls;
  // Bytes 1..0x1F; NUL is covered by the "a\0b" text.
  for (char C = 1; C < 0x20; ++C)
    AllControls += C;
  const std::string Texts[] = {
      AllControls, "\"\\/\x7F"s, "a\0b"s, "\xC3\xA9\xE2\x80\xA8\xE2\x80\xA9\xEF\xBF\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
  };
  for (const std::string& Text : Texts) {
    TAgentRequest Request;
    // The quoted text is spliced in as the id, so each escape JsonQuote writes must decode back to
    // the same bytes.
    ASSERT_TRUE(ParseRequest("{\"id\":" + JsonQuote(Text) + ",\"cmd\":\"x\"}", Request));
    EXPECT_EQ(Request.Id, Text);
  }
}

// Rounds to three decimals, half away from zero, following the value's decimal digits and not the
// binary value below them. Trailing zeros are dropped, but one digit after the point is always
// kept (15.0004 → 15.0, 0.25 → 0.25). No exponent is used, and -0.0, infinity and NaN all give
// 0.0.
TEST(ProtocolFormatRtt, Table) {
  const struct {
    double Value;
    const char* Text;
  } Cases[] = {
      {0.0, "0.0"},
      {12.0, "12.0"},
      {0.25, "0.25"},
      {1.23456, "1.235"},
      {15.0004, "15.0"},
      {999.9996, "1000.0"},
      {0.1, "0.1"},
      {0.0005, "0.001"},  // half away from zero
      {0.0004999, "0.0"},
      {1.2345, "1.235"},  // the decimal text decides, not the binary value below it
      {2.0015, "2.002"},
      {9.9995, "10.0"},
      {0.0015, "0.002"},
      {0.00025, "0.0"},
      {1e-7, "0.0"},
      {5e-324, "0.0"},
      {-0.0, "0.0"},
      {1234567.125, "1234567.125"},
      {156842099844.5175, "156842099844.518"},  // the double lies just below the half
      {1e21, "1000000000000000000000.0"},
      {std::numeric_limits<double>::max(), nullptr},
      {std::numeric_limits<double>::infinity(), "0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "0.0"},
  };
  for (const auto& Case : Cases) {
    const std::string Text = FormatRtt(Case.Value);
    if (Case.Text != nullptr) {
      EXPECT_EQ(Text, Case.Text) << Case.Value;
    } else {
      // 309 digits, the point, one zero: plain, without exponent.
      EXPECT_EQ(Text.size(), 311u);
      EXPECT_EQ(Text.substr(Text.size() - 2), ".0");
    }
  }
}

// Under a locale whose decimal separator is a comma. On Linux the test runs
// with a German locale of its own (LOCPATH); under Wine the system has one.
TEST(ProtocolFormatRtt, IgnoresTheCLocale) {
  // One German locale name each in POSIX form, Windows code-page form and Windows locale-name
  // form; the first that setlocale accepts is kept.
  const char* Names[] = {"de_DE.UTF-8", "German_Germany.1252", "de-DE"};
  // Copied into a string, because the pointer setlocale returns may be overwritten by the next
  // setlocale call.
  const std::string Saved = std::setlocale(LC_ALL, nullptr);
  const char* Found = nullptr;
  for (const char* Name : Names)
    if ((Found = std::setlocale(LC_ALL, Name)) != nullptr)
      break;
  if (Found == nullptr)
    GTEST_SKIP() << "no German locale here (the Linux build makes one from the package locales)";
  // Read while the German locale is active, so the assert below proves the comma separator was in
  // force. The locale is restored before any ASSERT can return early.
  const std::string Point = std::localeconv()->decimal_point;
  const std::string Text = FormatRtt(1234.5);
  // HopJson must also write the rtt with a point under this locale.
  const std::string Hop = HopJson({7, {{true, "a", 0.25, ""}}});
  std::setlocale(LC_ALL, Saved.c_str());
  ASSERT_EQ(Point, ",") << Found;
  EXPECT_EQ(Text, "1234.5");
  EXPECT_EQ(Hop, R"({"ttl":7,"probes":[{"address":"a","rtt":0.25}]})");
}

// A probe that was not answered writes {} whatever its address, rtt and flag. An answered probe
// writes its address, even an empty one; it writes the rtt only when it is zero or above and not
// NaN (-1.0 and -0.0001 are left out), and the flag only when it is not empty, JSON-quoted.
TEST(ProtocolHopJson, Table) {
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  const struct {
    THop Hop;
    const char* Json;
  } Cases[] = {
      {{1, {}}, R"({"ttl":1,"probes":[]})"},
      {{-3, {}}, R"({"ttl":-3,"probes":[]})"},
      {{2, {THopProbe()}}, R"({"ttl":2,"probes":[{}]})"},
      // Not answered: nothing else counts.
      {{2, {{false, "10.0.0.1", 3.5, "!H"}}}, R"({"ttl":2,"probes":[{}]})"},
      {{3, {{true, "10.0.0.1", 1.23456, ""}}}, R"({"ttl":3,"probes":[{"address":"10.0.0.1","rtt":1.235}]})"},
      {{3, {{true, "10.0.0.1", 0.0, ""}}}, R"({"ttl":3,"probes":[{"address":"10.0.0.1","rtt":0.0}]})"},
      {{3, {{true, "10.0.0.1", -1.0, ""}}}, R"({"ttl":3,"probes":[{"address":"10.0.0.1"}]})"},
      {{3, {{true, "10.0.0.1", -0.0001, ""}}}, R"({"ttl":3,"probes":[{"address":"10.0.0.1"}]})"},
      {{3, {{true, "10.0.0.1", NaN, ""}}}, R"({"ttl":3,"probes":[{"address":"10.0.0.1"}]})"},
      {{3, {{true, "", -1.0, ""}}}, R"({"ttl":3,"probes":[{"address":""}]})"},
      {{4, {{true, "fe80::1", 12.0, "!N"}}}, R"({"ttl":4,"probes":[{"address":"fe80::1","rtt":12.0,"flag":"!N"}]})"},
      {{4, {{true, "10.0.0.9", -1.0, "\""}}}, R"({"ttl":4,"probes":[{"address":"10.0.0.9","flag":"\""}]})"},
      {{30, {{true, "10.0.0.1", 0.5, ""}, {false, "", -1.0, ""}, {true, "10.0.0.2", 15.0004, ""}}},
       R"({"ttl":30,"probes":[{"address":"10.0.0.1","rtt":0.5},{},{"address":"10.0.0.2","rtt":15.0}]})"},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(HopJson(Case.Hop), Case.Json);
}

// Each event starts with event and id. hello puts version 1 between name and system, done adds
// message only when it is not empty while error always has one, an ARP entry leaves out an empty
// interface and never writes its fifth field, and NameEvent's number becomes a hop with that ttl
// and no probes.
TEST(ProtocolEvents, ExactLines) {
  THop Hop{5, {{true, "192.0.2.1", 999.9996, ""}, {}}};
  const std::vector<TArpEntry> Entries = {
      {"192.168.1.1", "00-11-22-33-44-55", "eth0", true, 0xC0A80101u},
      {"192.168.1.7", "66-77-88-99-AA-BB", "", false, 0xC0A80107u},
  };
  const struct {
    std::string Line;
    const char* Expected;
  } Cases[] = {
      {HelloEvent("5", "PC-1", "Windows 11 Pro"),
       R"({"event":"hello","id":"5","name":"PC-1","version":1,"system":"Windows 11 Pro"})"},
      {HelloEvent("", "", ""), R"({"event":"hello","id":"","name":"","version":1,"system":""})"},
      {TargetEvent("t1", "example.org", "192.0.2.1"),
       R"({"event":"target","id":"t1","host":"example.org","address":"192.0.2.1"})"},
      {HopEvent("t1", Hop),
       R"({"event":"hop","id":"t1","hop":{"ttl":5,"probes":[{"address":"192.0.2.1","rtt":1000.0},{}]}})"},
      {NameEvent("t1", "192.0.2.1", "router.example", 5),
       R"({"event":"name","id":"t1","address":"192.0.2.1","hostname":"router.example","hop":{"ttl":5,"probes":[]}})"},
      {ArpEvent("a", Entries),
       R"({"event":"arp","id":"a","entries":[{"ip":"192.168.1.1","mac":"00-11-22-33-44-55","interface":"eth0",)"
       R"("responds":true},{"ip":"192.168.1.7","mac":"66-77-88-99-AA-BB","responds":false}]})"},
      {ArpEvent("a", {}), R"({"event":"arp","id":"a","entries":[]})"},
      {DoneEvent("t1", ""), R"({"event":"done","id":"t1"})"},
      {DoneEvent("t1", "abgebrochen"), R"({"event":"done","id":"t1","message":"abgebrochen"})"},
      {ErrorEvent("t1", ""), R"({"event":"error","id":"t1","message":""})"},
      {ErrorEvent("t\"1", "Zeile 1\nZeile 2\t\xE2\x80\xA8"),
       R"({"event":"error","id":"t\"1","message":"Zeile 1\nZeile 2\t\u2028"})"},
  };
  for (const auto& Case : Cases)
    EXPECT_EQ(Case.Line, Case.Expected);
}

// A request whose id is a number gets it back as a string.
TEST(ProtocolEvents, NumericIdComesBackAsString) {
  // The numeric literal 5 is kept as the text "5", so the done event quotes it.
  TAgentRequest Request;
  ASSERT_TRUE(ParseRequest(R"({"id":5,"cmd":"trace"})", Request));
  EXPECT_EQ(DoneEvent(Request.Id, ""), R"({"event":"done","id":"5"})");
}

}  // namespace
}  // namespace ostrel
